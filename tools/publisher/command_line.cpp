#include "tools/publisher/command_line.h"

#include <charconv>

namespace publisher {

Options ParseOptions(const std::vector<std::string>& arguments, const std::set<std::string>& known) {
  Options options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--help" || word == "-h") {
      options.help = true;
      continue;
    }
    if (word.rfind("--", 0) != 0) throw UsageError("unexpected argument '" + word + "'");
    const std::string name = word.substr(2);
    if (!known.count(name)) throw UsageError("unknown option '" + word + "'");
    if (options.values.count(name)) throw UsageError("option '" + word + "' is given twice");
    if (i + 1 == arguments.size()) throw UsageError("option '" + word + "' needs a value");
    options.values[name] = arguments[++i];
  }
  return options;
}

const std::string& Required(const Options& options, const std::string& name) {
  const auto found = options.values.find(name);
  if (found == options.values.end()) throw UsageError("option '--" + name + "' is required");
  return found->second;
}

int32_t ParseVersionOption(const std::string& name, const std::string& text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end)
    throw UsageError("--" + name + " needs a version number (a 32-bit decimal integer), not '" + text + "'");
  return value;
}

}  // namespace publisher
