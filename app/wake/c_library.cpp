/*
 * Forwards the wake layer's system calls straight to the C library, adding only the close-on-exec
 * flag to new sockets. Callers hold a reference to the class, so an override can stand in for the
 * shared instance.
 */
#include "app/wake/c_library.h"

#include <ifaddrs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace brevanta {

// The record layout below is the kernel's timespec on the 64-bit builds this layer serves.
static_assert(sizeof(timespec) == 2 * sizeof(std::int64_t));

int CLibrary::socket(int domain, int type, int protocol)
{
    // The kernel sets the flag as it creates the socket, leaving no moment in which a program
    // started by another thread could inherit the descriptor.
    return ::socket(domain, type | SOCK_CLOEXEC, protocol);
}

int CLibrary::ioctl(int descriptor, unsigned long request, void *argument)
{
    return ::ioctl(descriptor, request, argument);
}

int CLibrary::close(int descriptor)
{
    return ::close(descriptor);
}

void *CLibrary::calloc(std::size_t count, std::size_t size)
{
    return std::calloc(count, size);
}

void CLibrary::free(void *block)
{
    std::free(block);
}

int CLibrary::clockGettime(int clockId, void *record)
{
    return ::clock_gettime(clockid_t(clockId), static_cast<timespec *>(record));
}

int CLibrary::getifaddrs(ifaddrs **list)
{
    return ::getifaddrs(list);
}

void CLibrary::freeifaddrs(ifaddrs *list)
{
    ::freeifaddrs(list);
}

CLibrary &CLibrary::system()
{
    // Built on first use, and the language makes that thread-safe.
    static CLibrary library;
    return library;
}

} // namespace brevanta
