// Installs this build into temporary roots (DESTDIR, prefix /usr) and
// checks what operators get: the files at the standard paths, the demo run
// from the installed programs and configuration, a program linked against
// the installed library through pkg-config, systemd units that verify, and
// Debian packages that hold the whole install and depend on the runtime
// packages of what the programs link.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs `script` with sh; fails the test (naming the script and its output)
// when it does not exit with 0. Gives its standard output.
std::string Shell(const std::string& script,
                  const std::optional<std::vector<std::string>>& environment = std::nullopt,
                  std::chrono::milliseconds timeout = 120s) {
  const ChildRun run = RunChild({"/bin/sh", "-c", script}, environment, "", timeout);
  EXPECT_TRUE(run.started && run.status.exited && run.status.code == 0)
      << script << "\nexit " << run.status.code << (run.status.timedOut ? " (timed out)" : "")
      << "\n"
      << run.out << run.err;
  return run.out;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// This build installed below `root` with the prefix /usr, as a package
// would place it.
class StagedInstall {
 public:
  StagedInstall() {
    Shell(std::string("DESTDIR=") + Quoted(root()) + " " + CMAKE_PATH + " --install " +
          SORVENEL_BUILD_DIR + " --prefix /usr >/dev/null");
  }
  std::string root() const { return dir_.File("root"); }
  std::string operator()(const std::string& path) const { return root() + path; }
  const TempDir& scratch() const { return dir_; }

 private:
  TempDir dir_;
};

// Every regular file below `root`, as a path from it ("/usr/bin/sorvenel").
std::set<std::string> FilesBelow(const std::string& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.insert("/" + fs::relative(entry.path(), root).string());
  }
  return files;
}

// The value of NAME="..." in an environment file.
std::string EnvironmentValue(const std::string& file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + "=\"", 0) == 0 && line.back() == '"') {
      return line.substr(name.size() + 2, line.size() - name.size() - 3);
    }
  }
  return "";
}

// The words of `options` with the value of --port replaced by 0, so the
// service takes a free port.
std::vector<std::string> OnAnyFreePort(const std::string& options) {
  std::vector<std::string> words;
  std::istringstream in(options);
  for (std::string word; in >> word;) {
    words.push_back(!words.empty() && words.back() == "--port" ? "0" : word);
  }
  return words;
}

// Starts a service, gives the port of its first "listening on" line (-1 when
// none comes).
int StartService(ChildProcess* service, const std::vector<std::string>& argv) {
  if (!service->Start(argv)) return -1;
  if (!service->WaitForOutput(ChildProcess::kOut, "listening on ", 30s)) return -1;
  const std::string out = service->Output(ChildProcess::kOut);
  const std::size_t line = out.find("listening on ");
  const std::size_t colon = out.find_last_of(':', out.find('\n', line));
  return std::stoi(out.substr(colon + 1));
}

TEST(Install, PlacesProgramsLibraryManPagesAndConfigurationAtTheStandardPaths) {
  StagedInstall installed;
  const std::set<std::string> files = FilesBelow(installed.root());
  for (const char* path : {"/usr/bin/sorvenel",
                           "/usr/bin/qvcs-relay",
                           "/usr/bin/qvcs-archive-server",
                           "/usr/bin/qvcs-tags",
                           "/usr/include/qvcs/app/run.h",
                           "/usr/include/qvcs/platform/registry.h",
                           "/usr/share/man/man1/sorvenel.1",
                           "/usr/share/man/man1/qvcs-tags.1",
                           "/usr/share/man/man8/qvcs-relay.8",
                           "/usr/share/man/man8/qvcs-archive-server.8",
                           "/usr/share/doc/sorvenel/operations.md",
                           "/usr/share/doc/sorvenel/examples/invoice.tag",
                           "/usr/lib/systemd/system/qvcs-relay.service",
                           "/usr/lib/systemd/system/qvcs-relay@.service",
                           "/usr/lib/systemd/system/qvcs-archive-server.service",
                           "/usr/lib/systemd/system/qvcs-archive-server@.service",
                           "/etc/sorvenel/registry.ini",
                           "/etc/sorvenel/qvcs-relay.conf",
                           "/etc/sorvenel/qvcs-archive-server.conf",
                           "/etc/sorvenel/archive-server.ini"}) {
    EXPECT_TRUE(files.count(path)) << path;
  }
  const auto pc = std::find_if(files.begin(), files.end(), [](const std::string& f) {
    return f.starts_with("/usr/lib/") && f.ends_with("/pkgconfig/qvcs.pc");
  });
  EXPECT_NE(pc, files.end());
  // The accounts file holds passwords: no access for others.
  EXPECT_EQ(fs::status(installed("/etc/sorvenel/archive-server.ini")).permissions() &
                fs::perms::others_all,
            fs::perms::none);

  // A second install keeps the operator's configuration.
  const std::string registry = installed("/etc/sorvenel/registry.ini");
  std::ofstream(registry, std::ios::app) << "HTTPProxyServerURL=http://relay.lan:3001\n";
  const std::string before = ReadWholeFile(registry);
  Shell(std::string("DESTDIR=") + Quoted(installed.root()) + " " + CMAKE_PATH + " --install " +
        SORVENEL_BUILD_DIR + " --prefix /usr >/dev/null");
  EXPECT_EQ(ReadWholeFile(registry), before);
}

// The demo from the installed files alone: the services started with the
// options of their installed configuration (on free ports), the tool
// finding the relay through the installed registry file, one document
// stored, both services stopped by SIGTERM with status 0, the store's dump
// showing the document.
TEST(Install, InstalledServicesAndToolStoreADocument) {
  StagedInstall installed;
  const TempDir& work = installed.scratch();
  const std::string examples = installed("/usr/share/doc/sorvenel/examples/");

  std::vector<std::string> serverArgv = {installed("/usr/bin/qvcs-archive-server"),
                                         "--config",
                                         examples + "demo-server.ini",
                                         "--store",
                                         work.File("archive.db"),
                                         "--key-file",
                                         work.File("keys.bin")};
  for (const std::string& word : OnAnyFreePort(EnvironmentValue(
           installed("/etc/sorvenel/qvcs-archive-server.conf"), "QVCS_ARCHIVE_SERVER_OPTIONS"))) {
    serverArgv.push_back(word);
  }
  std::vector<std::string> relayArgv = {installed("/usr/bin/qvcs-relay")};
  for (const std::string& word : OnAnyFreePort(
           EnvironmentValue(installed("/etc/sorvenel/qvcs-relay.conf"), "QVCS_RELAY_OPTIONS"))) {
    relayArgv.push_back(word);
  }
  ASSERT_GT(serverArgv.size(), 8u) << "no options in qvcs-archive-server.conf";
  ASSERT_GT(relayArgv.size(), 1u) << "no options in qvcs-relay.conf";

  ChildProcess server;
  ChildProcess relay;
  const int serverPort = StartService(&server, serverArgv);
  ASSERT_GT(serverPort, 0) << server.Output(ChildProcess::kErr);
  const int relayPort = StartService(&relay, relayArgv);
  ASSERT_GT(relayPort, 0) << relay.Output(ChildProcess::kErr);

  // The installed registry file with its relay line taken in.
  std::string registry = ReadWholeFile(installed("/etc/sorvenel/registry.ini"));
  const std::string example = ";HTTPProxyServerURL=http://127.0.0.1:3001";
  const std::size_t at = registry.find(example);
  ASSERT_NE(at, std::string::npos);
  registry.replace(at, example.size(),
                   "HTTPProxyServerURL=http://127.0.0.1:" + std::to_string(relayPort));
  const std::vector<std::string> environment =
      ChildProcess::EnvironmentWith({"SORVENEL_REGISTRY=" + work.Write("registry.ini", registry)});

  const ChildRun stored = RunChild(
      {installed("/usr/bin/sorvenel"), "-s", "127.0.0.1", "-o", std::to_string(serverPort), "-u",
       "demo", "-p", "demo-secret", "-t", examples + "invoice.tag", "-b", examples + "invoice.txt",
       "-y", "TXT", "-f", examples + "invoice.fts", "-g", "demo"},
      environment, work.path().string());
  EXPECT_EQ(stored.status.code, 0) << stored.out << stored.err;
  EXPECT_NE(stored.out.find("BLOBHandle:"), std::string::npos) << stored.out;

  ASSERT_TRUE(relay.Signal(SIGTERM));
  ASSERT_TRUE(server.Signal(SIGTERM));
  EXPECT_EQ(relay.Wait(30s).code, 0);
  EXPECT_EQ(server.Wait(30s).code, 0);

  const ChildRun dump = RunChild(
      {installed("/usr/bin/qvcs-archive-server"), "--store", work.File("archive.db"), "--dump"});
  EXPECT_EQ(dump.status.code, 0) << dump.err;
  EXPECT_NE(dump.out.find("Invoice 2024-0042"), std::string::npos) << dump.out;
}

// A program built from the installed headers and archives alone, with the
// flags pkg-config gives for qvcs: the tool's own main and the local tag
// validator, so every layer must be there and link in the order given.
TEST(Install, ProgramBuildsAgainstTheInstalledLibraryWithPkgConfig) {
  StagedInstall installed;
  const TempDir& work = installed.scratch();
  const std::string source = work.Write("program.cpp", R"(
#include <cstdio>
#include <cstring>
#include "app/run.h"
#include "fields/table_file.h"
#include "fields/tag_validation.h"
int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--tags") == 0) {
    std::string error;
    const auto table = ReadTableFile(argv[2], &error);
    const auto tags = qvcs::ReadWholeFile(argv[3], &error);
    if (!table || !tags) return 3;
    std::fputs(CheckTagText(*table, tags->c_str()).report.c_str(), stdout);
    return 0;
  }
  return ProcessExitStatus(SorvenelMain(argc, argv));
}
)");
  const std::string program = work.File("program");
  const std::vector<std::string> environment = ChildProcess::EnvironmentWith({
      "PKG_CONFIG_PATH=" + installed("/usr/lib/pkgconfig") + ":" +
          installed("/usr/lib/x86_64-linux-gnu/pkgconfig"),
  });
  Shell(std::string(CXX_PATH) + " -std=c++20 " + CXX_FLAGS + " " + Quoted(source) + " -o " +
            Quoted(program) + " $(pkg-config --cflags --libs qvcs)",
        environment, 240s);

  const ChildRun version = RunChild({program, "--version"});
  EXPECT_EQ(version.status.code, 0) << version.err;
  EXPECT_NE(version.out.find("sorvenel"), std::string::npos) << version.out;
  const std::string examples = installed("/usr/share/doc/sorvenel/examples/");
  const ChildRun tags =
      RunChild({program, "--tags", examples + "invoice.table", examples + "invoice.tag"});
  EXPECT_TRUE(tags.out.starts_with("VALID:1:No problems")) << tags.out << tags.status.code;
}

// The installed units, with the root's paths put in front of their
// absolute paths, pass systemd-analyze verify without a remark; the default
// accounts file is one the archive server starts with.
TEST(Install, UnitsVerifyAndTheDefaultConfigurationStartsTheServer) {
  StagedInstall installed;
  const TempDir& work = installed.scratch();
  if (RunChild({"/bin/sh", "-c", "command -v systemd-analyze"}).status.code == 0) {
    std::string units;
    for (const char* unit : {"qvcs-relay.service", "qvcs-relay@a.service",
                             "qvcs-archive-server.service", "qvcs-archive-server@a.service"}) {
      const std::string name(unit);
      const std::string file = name.find('@') == std::string::npos
                                   ? name
                                   : name.substr(0, name.find('@') + 1) + ".service";
      std::string text = ReadWholeFile(installed("/usr/lib/systemd/system/" + file));
      ASSERT_FALSE(text.empty()) << file;
      for (const std::string absolute : {"/usr/bin/", "/etc/sorvenel/"}) {
        for (std::size_t at = text.find(absolute); at != std::string::npos;
             at = text.find(absolute, at + installed.root().size() + absolute.size())) {
          text.insert(at, installed.root());
        }
      }
      units += " " + Quoted(work.Write(name, text));
    }
    // It reports unknown keys and bad values without failing: any line is a
    // fault.
    EXPECT_EQ(Shell("systemd-analyze verify --man=no" + units + " 2>&1"), "");
  } else {
    std::fprintf(stderr, "systemd-analyze is not installed: the units are not verified\n");
  }

  ChildProcess server;
  ASSERT_GT(StartService(&server, {installed("/usr/bin/qvcs-archive-server"), "--port", "0",
                                   "--config", installed("/etc/sorvenel/archive-server.ini"),
                                   "--store", work.File("archive.db")}),
            0)
      << server.Output(ChildProcess::kErr);
  ASSERT_TRUE(server.Signal(SIGTERM));
  EXPECT_EQ(server.Wait(30s).code, 0);
}

// The packages CPack builds: together they hold exactly the staged install;
// the programs' package depends on the package of every shared library the
// installed programs link (and on no development package), and marks its
// configuration as conffiles.
TEST(Install, DebianPackagesHoldTheInstallAndDependOnRuntimePackages) {
  StagedInstall installed;
  const TempDir& work = installed.scratch();
  const std::string packages = work.File("packages");
  Shell(std::string(CPACK_PATH) + " --config " + SORVENEL_BUILD_DIR + "/CPackConfig.cmake -B " +
            Quoted(packages) + " >/dev/null",
        std::nullopt, 240s);

  std::string programsDeb;
  std::string developmentDeb;
  for (const auto& entry : fs::directory_iterator(packages)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("sorvenel_") && name.ends_with(".deb")) programsDeb = entry.path();
    if (name.starts_with("libqvcs-dev_") && name.ends_with(".deb")) developmentDeb = entry.path();
  }
  ASSERT_FALSE(programsDeb.empty());
  ASSERT_FALSE(developmentDeb.empty());

  // Unpacked together, the packages give the staged install, file for file.
  const std::string unpacked = work.File("unpacked");
  Shell("dpkg-deb -x " + Quoted(programsDeb) + " " + Quoted(unpacked) + " && dpkg-deb -x " +
        Quoted(developmentDeb) + " " + Quoted(unpacked));
  EXPECT_EQ(FilesBelow(unpacked), FilesBelow(installed.root()));

  const std::string info = Shell("dpkg-deb -I " + Quoted(programsDeb));
  const std::string depends = Shell("dpkg-deb -f " + Quoted(programsDeb) + " Depends");
  EXPECT_EQ(depends.find("-dev"), std::string::npos) << depends;
  EXPECT_NE(depends.find("adduser"), std::string::npos) << depends;
  // The package of each shared library the programs link, found by its file.
  const std::string owners = Shell(
      "for p in sorvenel qvcs-relay qvcs-archive-server qvcs-tags; do readelf -d " +
      Quoted(installed("/usr/bin/")) +
      "$p; done | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p' | sort -u | while read -r lib; do "
      "dpkg -S \"*/$lib\" | sed 's/[:,].*//' | sort -u | paste -sd'|'; done | sort -u");
  std::istringstream lines(owners);
  int libraries = 0;
  for (std::string alternatives; std::getline(lines, alternatives); ++libraries) {
    bool named = false;
    std::istringstream each(alternatives);
    for (std::string package; std::getline(each, package, '|');) {
      named = named || depends.find(package + " ") != std::string::npos ||
              depends.find(package + ",") != std::string::npos || depends.ends_with(package + "\n");
    }
    EXPECT_TRUE(named) << alternatives << " is not among: " << depends;
  }
  EXPECT_GE(libraries, 3) << owners;  // at least the C and C++ runtimes and libcurl

  const std::string conffiles =
      Shell("dpkg-deb --ctrl-tarfile " + Quoted(programsDeb) + " | tar -xOf - ./conffiles");
  EXPECT_NE(conffiles.find("/etc/sorvenel/registry.ini"), std::string::npos) << conffiles;
  EXPECT_NE(info.find("postinst"), std::string::npos) << info;
  EXPECT_NE(Shell("dpkg-deb -f " + Quoted(developmentDeb) + " Depends").find("libcurl"),
            std::string::npos);
}

}  // namespace
