#pragma once
// An application context for tests: a recording host and a temporary home
// in which the settings and history stores keep their files. No tool is
// found unless the test names one (YT_DLP_PATH and the like in `vars`).

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "shared/context.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"

namespace halvexa::testing {

class TestApp {
 public:
  // The folders the stores use below the temporary home.
  std::filesystem::path config_dir() const { return home_ / "config" / "com.halvexa.app"; }
  std::filesystem::path data_dir() const { return home_ / "data" / "com.halvexa.app"; }
  const TempDir& home() const { return home_; }
  RecordingHost& host() { return host_; }

  // A fresh context over this home; `vars` adds or replaces variables.
  std::shared_ptr<AppContext> context(std::map<std::string, std::string> vars = {}) {
    std::map<std::string, std::string> env = {{"HOME", home_.path().string()},
                                              {"XDG_CONFIG_HOME", (home_ / "config").string()},
                                              {"XDG_DATA_HOME", (home_ / "data").string()},
                                              {"PATH", (home_ / "bin").string()}};
    for (auto& [k, v] : vars) env[k] = v;
    AppContext parts;
    parts.host = host_.host();
    parts.env = env_from_map(env);
    parts.tools = ToolContext{env_from_map(env), std::nullopt, std::nullopt, {}};
    return make_app_context(std::move(parts));
  }

 private:
  TempDir home_;
  RecordingHost host_;
};

}  // namespace halvexa::testing
