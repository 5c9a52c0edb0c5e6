/*
 * Passes the command line to the desktop startup and returns its result.
 */
#include "app/shell/desktop_startup.h"

int main(int argc, char **argv)
{
    return brevanta::runDesktop(argc, argv);
}
