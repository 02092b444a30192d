// Compiles HLSL shaders into shader model 4 DXBC, a whole list in one run (the build splits each
// pack's list into a few, run side by side).
//
//   NmShaderCompile LIST
//
// Each non-empty line of LIST that does not start with '#' names one shader:
//   OUTPUT SOURCE ENTRY PROFILE [NAME=VALUE ...]
// Paths hold no spaces. `#include "file"` is read beside the including file. Every shader of
// the list is tried; the run fails (exit 1) when any of them did not compile, after naming each.
#include "NmShaderCompileArena.h"

#include <vkd3d_shader.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The compiler library's debug channel reads the variable its host names.
extern "C" const char *const vkd3d_dbg_env_name = "NM_SHADER_COMPILE_DEBUG";

namespace {

bool ReadFile(const std::string &path, std::string &out) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f)
    return false;
  out.clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    out.append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool WriteFile(const std::string &path, const void *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

std::string DirectoryOf(const std::string &path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Sources are read once per run: a family's variants share one template.
struct SourceCache {
  std::map<std::string, std::string> texts;
  const std::string *Get(const std::string &path) {
    auto it = texts.find(path);
    if (it != texts.end())
      return &it->second;
    std::string text;
    if (!ReadFile(path, text))
      return nullptr;
    return &texts.emplace(path, std::move(text)).first->second;
  }
};

// The preprocessor hands back only the includer's text, so the includer's directory is found
// by looking its text up among the files read so far.
struct IncludeContext {
  SourceCache *cache;
  std::string rootDirectory;
};

int OpenInclude(const char *filename, bool, const char *parentData, void *context,
                vkd3d_shader_code *out) {
  auto *ctx = static_cast<IncludeContext *>(context);
  std::string dir = ctx->rootDirectory;
  for (const auto &entry : ctx->cache->texts)
    if (parentData == entry.second.c_str())
      dir = DirectoryOf(entry.first);
  // The source stays in the cache after the compile, so it is read outside the compile's memory.
  ShaderArenaPause();
  const std::string *text = ctx->cache->Get(dir + filename);
  ShaderArenaResume();
  if (!text)
    return VKD3D_ERROR_NOT_FOUND;
  out->code = text->c_str();
  out->size = text->size();
  return VKD3D_OK;
}

void CloseInclude(const vkd3d_shader_code *, void *) {}

struct Job {
  std::string output, source, entry, profile;
  std::vector<std::string> names, values;
};

bool ParseLine(const std::string &line, Job &job) {
  std::istringstream in(line);
  if (!(in >> job.output >> job.source >> job.entry >> job.profile))
    return false;
  std::string define;
  while (in >> define) {
    size_t eq = define.find('=');
    job.names.push_back(define.substr(0, eq));
    job.values.push_back(eq == std::string::npos ? "1" : define.substr(eq + 1));
  }
  return true;
}

bool Compile(const Job &job, SourceCache &cache) {
  const std::string *text = cache.Get(job.source);
  if (!text) {
    std::fprintf(stderr, "%s: cannot read %s\n", job.output.c_str(), job.source.c_str());
    return false;
  }
  std::vector<vkd3d_shader_macro> macros(job.names.size());
  for (size_t i = 0; i < macros.size(); ++i)
    macros[i] = {job.names[i].c_str(), job.values[i].c_str()};

  IncludeContext includes{&cache, DirectoryOf(job.source)};
  vkd3d_shader_preprocess_info preprocess{};
  preprocess.type = VKD3D_SHADER_STRUCTURE_TYPE_PREPROCESS_INFO;
  preprocess.macros = macros.data();
  preprocess.macro_count = static_cast<unsigned>(macros.size());
  preprocess.pfn_open_include = OpenInclude;
  preprocess.pfn_close_include = CloseInclude;
  preprocess.include_context = &includes;

  vkd3d_shader_hlsl_source_info hlsl{};
  hlsl.type = VKD3D_SHADER_STRUCTURE_TYPE_HLSL_SOURCE_INFO;
  hlsl.next = &preprocess;
  hlsl.entry_point = job.entry.c_str();
  hlsl.profile = job.profile.c_str();

  // Matrices in the constant buffers are laid out row by row, as the engine writes them.
  const vkd3d_shader_compile_option options[] = {
      {VKD3D_SHADER_COMPILE_OPTION_PACK_MATRIX_ORDER, VKD3D_SHADER_COMPILE_OPTION_PACK_MATRIX_ROW_MAJOR},
      {VKD3D_SHADER_COMPILE_OPTION_STRIP_DEBUG, 1},
  };
  vkd3d_shader_compile_info info{};
  info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
  info.next = &hlsl;
  info.source.code = text->c_str();
  info.source.size = text->size();
  info.source_type = VKD3D_SHADER_SOURCE_HLSL;
  info.target_type = VKD3D_SHADER_TARGET_DXBC_TPF;
  info.options = options;
  info.option_count = sizeof options / sizeof options[0];
  info.log_level = VKD3D_SHADER_LOG_WARNING;
  info.source_name = job.source.c_str();

  vkd3d_shader_code code{};
  char *messages = nullptr;
  ShaderArenaBegin();
  int rc = vkd3d_shader_compile(&info, &code, &messages);
  ShaderArenaPause();
  std::string messageText = messages ? messages : "";
  std::string bytecode = code.code ? std::string(static_cast<const char *>(code.code), code.size) : std::string();
  vkd3d_shader_free_messages(messages);
  vkd3d_shader_free_shader_code(&code);
  ShaderArenaEnd();
  if (!messageText.empty())
    std::fprintf(stderr, "%s", messageText.c_str());
  if (rc < 0) {
    std::fprintf(stderr, "%s: %s (%s, %s) did not compile (%d)\n", job.output.c_str(),
                 job.source.c_str(), job.entry.c_str(), job.profile.c_str(), rc);
    return false;
  }
  bool written = WriteFile(job.output, bytecode.data(), bytecode.size());
  if (!written)
    std::fprintf(stderr, "%s: cannot write\n", job.output.c_str());
  return written;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: NmShaderCompile LIST\n"
                         "  each line: OUTPUT SOURCE ENTRY PROFILE [NAME=VALUE ...]\n");
    return 2;
  }
  std::string list;
  if (!ReadFile(argv[1], list)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  SourceCache cache;
  std::istringstream lines(list);
  std::string line;
  int number = 0, compiled = 0, failed = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#')
      continue;
    Job job;
    if (!ParseLine(line, job)) {
      std::fprintf(stderr, "%s:%d: expected OUTPUT SOURCE ENTRY PROFILE [NAME=VALUE ...]\n", argv[1], number);
      ++failed;
      continue;
    }
    if (Compile(job, cache))
      ++compiled;
    else
      ++failed;
  }
  std::printf("%d compiled, %d failed\n", compiled, failed);
  return failed ? 1 : 0;
}
