#pragma once

// The options of one command: "--name value" pairs in any order, or "--help".

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace publisher {

// A wrong command line: reported with a hint to --help, exit code 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A refused input or a failed check: reported as it is, exit code 1.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  std::map<std::string, std::string> values;  // by name, without "--"
  bool help = false;
};

// Raises UsageError for an unknown or repeated option, one without a value, or
// a stray word.
Options ParseOptions(const std::vector<std::string>& arguments, const std::set<std::string>& known);

// The option's value; UsageError when it is missing.
const std::string& Required(const Options& options, const std::string& name);

// A version number in plain decimal ("-" allowed), within 32 bits; UsageError
// naming the option otherwise.
int32_t ParseVersionOption(const std::string& name, const std::string& text);

}  // namespace publisher
