/*
 * Program entry point: passes the command line unchanged to VelmarServerMain and returns its
 * result as the process exit code.
 */
#include "server/uVelmarService.h"

int main(int argc, char** argv) {
    return velmar::VelmarServerMain(argc, argv);
}
