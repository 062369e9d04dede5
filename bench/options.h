// The command line of a benchmark harness: --name value pairs with defaults,
// so that scripts/bench can turn iteration counts up or down.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrabel::bench {

class Options {
public:
    // Accepts "--name value" for every name in `defaults`; throws
    // std::invalid_argument with a message for the user otherwise.
    Options(int argc, char** argv, std::map<std::string, std::string> defaults);

    const std::string& Text(const std::string& name) const;
    int Integer(const std::string& name) const;
    // A comma-separated list of integers, such as "10,50,250".
    std::vector<int> Integers(const std::string& name) const;

private:
    std::map<std::string, std::string> values_;
};

}  // namespace ostrabel::bench
