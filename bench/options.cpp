#include "options.h"

#include <sstream>

namespace ostrabel::bench {

Options::Options(int argc, char** argv, std::map<std::string, std::string> defaults) : values_(std::move(defaults)) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0 || values_.count(arg.substr(2)) == 0) {
            std::string known;
            for (const auto& [name, value] : values_) {
                known += " --" + name + " (" + (value.empty() ? "\"\"" : value) + ")";
            }
            throw std::invalid_argument("unknown argument '" + arg + "'; known, with defaults:" + known);
        }
        if (i + 1 >= argc) {
            throw std::invalid_argument(arg + " needs a value");
        }
        values_[arg.substr(2)] = argv[++i];
    }
}

const std::string& Options::Text(const std::string& name) const { return values_.at(name); }

int Options::Integer(const std::string& name) const {
    const std::string& value = Text(name);
    std::size_t used = 0;
    int result = 0;
    try {
        result = std::stoi(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != value.size()) {
        throw std::invalid_argument("--" + name + " takes a whole number, not '" + value + "'");
    }
    return result;
}

std::vector<int> Options::Integers(const std::string& name) const {
    std::vector<int> result;
    std::istringstream items(Text(name));
    std::string item;
    while (std::getline(items, item, ',')) {
        try {
            result.push_back(std::stoi(item));
        } catch (const std::exception&) {
            throw std::invalid_argument("--" + name + " takes numbers separated by commas");
        }
    }
    return result;
}

}  // namespace ostrabel::bench
