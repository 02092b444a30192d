# Third-party libraries cross-built by tools/deps/build-deps.sh into NM_DEPS_PREFIX.
set(NM_DEPS_PREFIX "" CACHE PATH "Prefix of the cross-built third-party libraries")
