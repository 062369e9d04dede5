/*
 * Finds the counter by walking the Udp line of column names and the Udp line of values in step.
 */
#include "udp_drops.h"

#include <fstream>
#include <sstream>
#include <string>

namespace ostrabel::bench {

long ReceiveBufferDrops() {
    std::ifstream snmp("/proc/thread-self/net/snmp");
    std::string names, values;
    while (std::getline(snmp, names)) {
        if (names.rfind("Udp: ", 0) == 0 && std::getline(snmp, values)) {
            std::istringstream n(names), v(values);
            std::string name, value;
            while (n >> name && v >> value) {
                if (name == "RcvbufErrors") {
                    return std::stol(value);
                }
            }
        }
    }
    // Also reached when the table has no such column, so 0 can mean unknown.
    return 0;
}

}  // namespace ostrabel::bench
