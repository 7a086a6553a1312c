// tarvolen-sips [-z H W] [--resampleWidth W] [--cropToHeightWidth H W]
//               [-s format F] [-s formatOptions Q] FILE [--out PATH]
//
// The image tool the agent's image commands call: resample, centre-crop, convert and
// recompress one image file with ImageMagick. Like the tool it stands in for, it keeps the
// image's own format (whatever the file name says) unless a format is asked for, and works
// in place unless --out names another file. Run directly, never through a shell.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kName = "sips";

[[noreturn]] void fail(const std::string& text, int status = 1) {
  std::fprintf(stderr, "%s: %s\n", kName, text.c_str());
  std::exit(status);
}

// ImageMagick from the system's own folder: a program of the same name earlier on PATH
// is not taken for it.
bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::vector<std::string> magick_command(const char* tool) {
  if (executable("/usr/bin/magick")) {
    if (std::strcmp(tool, "convert") == 0) return {"/usr/bin/magick"};
    return {"/usr/bin/magick", tool};
  }
  std::string path = std::string("/usr/bin/") + tool;
  if (!executable(path)) fail("ImageMagick is not installed (apt-get install imagemagick)", 2);
  return {path};
}

struct Output {
  int status = -1;
  std::string out;
  std::string err;
};

Output run(const std::vector<std::string>& argv) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) fail(std::string("pipe: ") + std::strerror(errno), 2);
  pid_t pid = fork();
  if (pid < 0) fail(std::string("fork: ") + std::strerror(errno), 2);
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  Output result;
  // Small outputs: read standard output, then standard error.
  char buf[4096];
  ssize_t n;
  while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
  while ((n = read(err_pipe[0], buf, sizeof buf)) > 0) result.err.append(buf, static_cast<size_t>(n));
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

// A file name ImageMagick takes as a plain file: "png:x" or "x[0]" would mean something else.
std::string as_file(const std::string& path) { return path.starts_with("/") ? path : "./" + path; }

std::optional<std::string> format_name(std::string value) {
  for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (value == "jpeg" || value == "jpg") return "JPEG";
  if (value == "png" || value == "gif" || value == "bmp" || value == "tiff") {
    for (auto& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return value;
  }
  return std::nullopt;
}

int positive(const std::string& text, const char* what) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || value <= 0 || value > 100000) fail(std::string("invalid ") + what + ": " + text);
  return static_cast<int>(value);
}

int quality(const std::string& text) {
  if (text == "low") return 25;
  if (text == "normal") return 50;
  if (text == "high") return 75;
  if (text == "best") return 100;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') fail("invalid formatOptions: " + text);
  if (value < 1) value = 1;
  if (value > 100) value = 100;
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> ops;
  std::optional<std::string> format;
  std::optional<std::string> out;
  std::optional<std::string> input;
  auto need = [&](int& i, int count) {
    if (i + count >= argc) fail(std::string("missing value after ") + argv[i]);
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-z" || arg == "--resampleHeightWidth") {
      need(i, 2);
      int h = positive(argv[i + 1], "height");
      int w = positive(argv[i + 2], "width");
      ops.insert(ops.end(), {"-resize", std::to_string(w) + "x" + std::to_string(h) + "!"});
      i += 2;
    } else if (arg == "--resampleWidth") {
      need(i, 1);
      ops.insert(ops.end(), {"-resize", std::to_string(positive(argv[++i], "width"))});
    } else if (arg == "-c" || arg == "--cropToHeightWidth") {
      need(i, 2);
      int h = positive(argv[i + 1], "height");
      int w = positive(argv[i + 2], "width");
      ops.insert(ops.end(), {"-gravity", "center", "-crop", std::to_string(w) + "x" + std::to_string(h) + "+0+0", "+repage"});
      i += 2;
    } else if (arg == "-s" || arg == "--setProperty") {
      need(i, 2);
      std::string key = argv[i + 1];
      std::string value = argv[i + 2];
      if (key == "format") {
        format = format_name(value);
        if (!format) fail("unsupported format: " + value);
      } else if (key == "formatOptions") {
        ops.insert(ops.end(), {"-quality", std::to_string(quality(value))});
      } else {
        fail("unsupported property: " + key);
      }
      i += 2;
    } else if (arg == "-o" || arg == "--out") {
      need(i, 1);
      out = argv[++i];
    } else if (arg.starts_with("-") && arg != "-") {
      fail("unsupported option: " + arg);
    } else if (input) {
      fail("only one image file at a time");
    } else {
      input = arg;
    }
  }
  if (!input) fail("no file was specified");

  // The image's own format, from its content.
  std::vector<std::string> identify = magick_command("identify");
  identify.insert(identify.end(), {"-format", "%m\n", as_file(*input) + "[0]"});
  Output id = run(identify);
  std::string kind = id.out.substr(0, id.out.find('\n'));
  if (id.status != 0 || kind.empty()) fail(*input + " is not a valid image file");

  std::string target = out ? *out : *input;
  std::vector<std::string> convert = magick_command("convert");
  convert.push_back(kind + ":" + as_file(*input));
  convert.insert(convert.end(), ops.begin(), ops.end());
  convert.push_back((format ? *format : kind) + ":" + as_file(target));
  Output done = run(convert);
  if (done.status != 0) {
    std::string why = done.err.empty() ? done.out : done.err;
    while (!why.empty() && why.back() == '\n') why.pop_back();
    fail(why.empty() ? "ImageMagick failed" : why);
  }
  std::printf("%s\n  %s\n", input->c_str(), target.c_str());
  return 0;
}
