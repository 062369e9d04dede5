// Boost.JSON, built into the server from its headers (no compiled Boost
// library is needed on any platform).
#include <boost/json/src.hpp>
