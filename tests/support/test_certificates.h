// Certificates for tests of TLS, made at test time with the openssl command
// (package openssl, TEST_PACKAGES in ./run) in a test's directory: a CA, and
// server certificates it issues for the names the test chooses.
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

// Runs the openssl command in `dir`; its standard error, or "" on success.
inline std::string OpenSsl(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ChildRun run = RunChild(argv, std::nullopt, dir.path().string());
  if (run.status.exited && run.status.code == 0) return "";
  return run.err.empty() ? "openssl failed" : run.err;
}

// `name`.pem and `name`.key in `dir`: a self-signed CA. "" or the failure.
inline std::string MakeTestCA(const TempDir& dir, const std::string& name) {
  return OpenSsl(
      dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=" + name});
}

// `name`.pem and `name`.key in `dir`: a server certificate for `commonName`
// and the subject alternative names `altNames` (as "IP:127.0.0.1,DNS:x"),
// issued by the CA `ca` of the same directory. "" or the failure.
inline std::string MakeTestCertificate(const TempDir& dir, const std::string& name,
                                       const std::string& ca, const std::string& commonName,
                                       const std::string& altNames) {
  std::string failure =
      OpenSsl(dir, {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj",
                    "/CN=" + commonName, "-addext", "subjectAltName=" + altNames});
  if (!failure.empty()) return failure;
  return OpenSsl(
      dir, {"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
            "-set_serial", "7", "-days", "2", "-copy_extensions", "copy", "-out", name + ".pem"});
}
