# Debian's Python 3 with Pillow and NumPy runs the build's Python tools, which make the game's
# pictures and sounds and other generated files.
find_program(NM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH DOC "Debian's python3, with Pillow and NumPy")
if(NOT NM_PYTHON3)
  message(FATAL_ERROR "python3 not found in /usr/bin: install python3, python3-pil and python3-numpy")
endif()
execute_process(COMMAND ${NM_PYTHON3} -c "import PIL, numpy" RESULT_VARIABLE nm_python_rc OUTPUT_QUIET ERROR_QUIET)
if(NOT nm_python_rc EQUAL 0)
  message(FATAL_ERROR "${NM_PYTHON3} cannot import Pillow and NumPy: install python3-pil and python3-numpy")
endif()
