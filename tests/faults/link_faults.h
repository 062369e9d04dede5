// The fault tests of the library: the link tests' LAN, peers and collector
// beside the fault tests' own support.
#pragma once

#include "fault_support.h"
#include "link_test_support.h"
