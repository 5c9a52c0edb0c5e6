#pragma once

#include <cstddef>

struct ifaddrs;

namespace brevanta {

// The few C library calls the Linux wake layer makes itself, behind one interface so that tests
// can watch them or make them fail. The system instance calls the C library directly.
class CLibrary
{
public:
    virtual ~CLibrary() = default;

    virtual int socket(int domain, int type, int protocol);
    virtual int ioctl(int descriptor, unsigned long request, void *argument);
    virtual int close(int descriptor);
    virtual void *calloc(std::size_t count, std::size_t size);
    virtual void free(void *block);
    // `record` holds two signed 64-bit integers: seconds, then nanoseconds.
    virtual int clockGettime(int clockId, void *record);
    // The addresses of the network interfaces, given back with freeifaddrs; -1 with errno set
    // when they cannot be listed.
    virtual int getifaddrs(ifaddrs **list);
    virtual void freeifaddrs(ifaddrs *list);

    static CLibrary &system();
};

} // namespace brevanta
