// brannick-meter: a simulated DLMS/COSEM meter on a loopback address, for demos and tests.
#include <CLI/CLI.hpp>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/Heap.h"
#include "platform/Clock.h"
#include "tools/meter/MeterTransport.h"

namespace {

volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) {
  gStop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  brannick::TuneHeapForLargeTrees();
  using namespace brannick::meter;

  CLI::App app{"brannick-meter: a simulated DLMS/COSEM meter serving the WRAPPER over TCP on loopback"};
  std::string host = "127.0.0.1";
  int port = 4059;
  std::string configFile;
  bool printConfig = false, showSecrets = false, verbose = false;
  int objects = -1, profileEntries = -1;
  TFaultSwitches faults;
  app.add_option("--host", host, "Loopback address to listen on (127.0.0.1 or ::1)");
  app.add_option("--port", port, "TCP port; 0 lets the system choose")->check(CLI::Range(0, 65535));
  app.add_option("--config", configFile, "Configuration file replacing the built-in one");
  app.add_flag("--print-config", printConfig, "Print the configuration and exit (secrets hidden)");
  app.add_flag("--show-secrets", showSecrets, "With --print-config: print passwords and keys too");
  app.add_option("--objects", objects, "Further data objects in the object list")
      ->check(CLI::Range(0, 100000));
  app.add_option("--profile-entries", profileEntries, "Entries in the load profile buffer")
      ->check(CLI::Range(0, 100000));
  app.add_option("--delay-ms", faults.DelayMs, "Answer every request after this delay")
      ->check(CLI::Range(0, 600000));
  app.add_option("--silent-after", faults.SilentAfter,
                 "Answer nothing after this many requests per connection");
  app.add_option("--malformed-at", faults.MalformedAfter, "From this request on, answers are cut short");
  app.add_option("--close-at", faults.CloseAfter, "Close the connection on receiving this request");
  app.add_flag("-v,--verbose", verbose, "One line per connection, association and request on standard error");
  CLI11_PARSE(app, argc, argv);

  try {
    std::string text = DefaultConfigText();
    if (!configFile.empty()) {
      std::ifstream in(configFile);
      if (!in) throw brannick::Exception("Cannot read " + configFile);
      std::stringstream ss;
      ss << in.rdbuf();
      text = ss.str();
    }
    TMeterConfig config = ParseConfig(text);
    if (objects >= 0) config.ExtraObjects = objects;
    if (profileEntries >= 0) config.ProfileEntries = profileEntries;
    if (printConfig) {
      std::cout << ConfigToText(config, !showSecrets);
      return 0;
    }

    TMeterModel model(config);
    TMeterLog log;
    if (verbose) {
      auto lock = std::make_shared<std::mutex>();
      log = [lock](const std::string& line) {
        std::lock_guard<std::mutex> guard(*lock);
        std::cerr << line << std::endl;
      };
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
    TWrapperServer server(model, log, faults);
    server.Start(host, static_cast<uint16_t>(port));
    const bool v6 = host.find(':') != std::string::npos;
    std::cout << "listening on " << (v6 ? "[" + host + "]" : host) << ":" << server.Port() << std::endl;
    while (!gStop)
      brannick::platform::SleepMs(100);
    server.Stop();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << std::endl;
    return 1;
  }
}
