// Figures for the firmware containers:
//   1. enumeration speed: a bundle of 28 containers of 16 MiB each (the format's limit) is
//      enumerated into the store, and the deciphered payload rate is printed;
//   2. memory: the peak resident size of the updater loading a bundle with four 1 MiB
//      containers, against the same updater carrying nothing.
// Usage: quillon-bench [--skip-speed] [--skip-memory] [--dir DIR]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/context.h"
#include "firmware/container.h"
#include "firmware/firmware_set.h"
#include "firmware/loader.h"
#include "tools/pack/bundle.h"
#include "tools/sample/sample_image.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class DiskFiles final : public quillon::ProgramFiles {
 public:
  explicit DiskFiles(std::string path) : path_(std::move(path)) {}
  std::string ExecutablePath() const override { return path_; }
  std::unique_ptr<quillon::RandomAccessFile> OpenExecutable() override { return quillon::OpenDiskFile(path_); }
  std::optional<Bytes> ReadResource(std::string_view) override { return std::nullopt; }

 private:
  std::string path_;
};

class Silent final : public quillon::Operator, public quillon::FirmwareView {
 public:
  quillon::BoxReply ShowMessage(quillon::BoxKind, quillon::BoxButtons, const std::string& text) override {
    std::cout << "  (message: " << text << ")\n";
    return quillon::BoxReply::Ok;
  }
  quillon::ChoiceResult Choose(const quillon::ChoiceDialog&) override { return {}; }
  void ShowVersionLabel(const std::string&) override {}
  void ShowInfoImage() override {}
};

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Stored device types of unrelated families, so that every container is registered.
const std::uint16_t kTypes[] = {146, 147, 152, 148, 169, 171, 170, 172, 174, 175, 173, 153, 241, 243,
                                242, 244, 246, 248, 245, 247, 166, 167, 168, 131, 154, 191, 135, 292};

void SpeedFigure(const fs::path& dir) {
  const std::size_t payload = quillon::kMaxPayload;
  quillon::pack::BundleOptions options;
  for (std::uint16_t type : kTypes) {
    quillon::sample::DescriptionLayout layout;
    layout.Type = type;
    options.Containers.push_back({2, quillon::sample::MakePayload(2, payload, layout, type)});
  }
  const std::string path = (dir / "bundle-28x16MiB").string();
  {
    Bytes bundle = quillon::pack::BuildBundle(Bytes(16384, 0x90), options);
    options.Containers.clear();
    WriteAll(path, bundle);
  }
  DiskFiles files(path);
  Silent ui;
  auto ctx = std::make_unique<quillon::Context>();
  ctx->Dialogs = &ui;
  ctx->View = &ui;
  ctx->Files = &files;
  const auto start = std::chrono::steady_clock::now();
  quillon::ReadFiles(*ctx);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double mib = 28.0 * static_cast<double>(payload) / (1024.0 * 1024.0);
  std::cout << "enumeration: " << ctx->ContainerLines.size() << " containers, " << mib << " MiB in "
            << seconds << " s = " << mib / seconds << " MiB/s (stored " << ctx->FirmwareStore.SlotCount
            << ")\n";

  Bytes block(payload, 0x5A);
  quillon::PayloadCipher cipher;
  const auto t0 = std::chrono::steady_clock::now();
  cipher.Decipher(block.data(), block.size());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::cout << "decipher alone: " << 16.0 / s << " MiB/s\n";
  fs::remove(path);
}

// Peak resident size (KiB) of the updater running on the given bundle.
// The bench must be small when it forks: a child's peak counts the pages it shares with its
// parent until it runs the updater.
long PeakRss(const std::string& bundle) {
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    // An unattended run on a port that does not exist: the updater loads its firmware, fails
    // to open the port and ends, without a display as with one.
    ::setenv("QUILLON_PORTS_DIR", "/nonexistent", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execl(bundle.c_str(), bundle.c_str(), "256", "FULLAUTO", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  return usage.ru_maxrss;
}

void MemoryFigure(const fs::path& dir) {
  const std::string updater = std::string(QUILLON_BIN_DIR) + "/quillon";
  const Bytes base = ReadAll(updater);
  if (base.empty()) {
    std::cout << "memory: " << updater << " not built, skipped\n";
    return;
  }
  // The bundles below lie in a folder of their own: they find the build's library this way.
  ::setenv("LD_LIBRARY_PATH", QUILLON_BIN_DIR, 1);
  quillon::pack::BundleOptions empty;
  quillon::pack::BundleOptions four;
  const std::uint16_t types[] = {157, 158, 256, 257};
  for (std::uint16_t type : types) {
    quillon::sample::DescriptionLayout layout;
    layout.Type = type;
    four.Containers.push_back({2, quillon::sample::MakePayload(2, 1024 * 1024, layout, type)});
  }
  const std::string emptyPath = (dir / "bundle-empty").string();
  const std::string fourPath = (dir / "bundle-4x1MiB").string();
  WriteAll(emptyPath, quillon::pack::BuildBundle(base, empty));
  WriteAll(fourPath, quillon::pack::BuildBundle(base, four));
  fs::permissions(emptyPath, fs::perms::owner_all);
  fs::permissions(fourPath, fs::perms::owner_all);
  long emptyRss = 0, fourRss = 0;
  for (int run = 0; run < 3; ++run) {
    emptyRss = std::max(emptyRss, PeakRss(emptyPath));
    fourRss = std::max(fourRss, PeakRss(fourPath));
  }
  const auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
  std::cout << "memory: peak resident " << mib(emptyRss) << " MiB carrying nothing, " << mib(fourRss)
            << " MiB with four 1 MiB containers: +" << mib(fourRss - emptyRss) << " MiB (bar: 24 MiB)\n";
  fs::remove(emptyPath);
  fs::remove(fourPath);
}

}  // namespace

int main(int argc, char** argv) {
  bool speed = true, memory = true;
  fs::path dir = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--skip-speed") speed = false;
    else if (arg == "--skip-memory") memory = false;
    else if (arg == "--dir" && i + 1 < argc) dir = argv[++i];
    else {
      std::cerr << "usage: quillon-bench [--skip-speed] [--skip-memory] [--dir DIR]\n";
      return 2;
    }
  }
  try {
    if (memory) MemoryFigure(dir);
    if (speed) SpeedFigure(dir);
  } catch (const std::exception& e) {
    std::cerr << "quillon-bench: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
