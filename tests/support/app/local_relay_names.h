#pragma once

// The local relay is a program of its own, in its own namespace; tests name its classes as theirs.
namespace brevanta::local_relay {
}

namespace brevanta::test {
using namespace brevanta::local_relay;
}
