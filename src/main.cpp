/*
 * Hands the command line to the service's Main, whose result becomes the exit status.
 */
#include "service/command_line.h"

int main(int argc, char** argv) { return tarnwick::service::Main(argc, argv); }
