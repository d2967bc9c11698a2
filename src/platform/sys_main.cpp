/*
 * Hands the process arguments straight to Sys_Main and returns its status.
 */
#include "platform/sys_entry.h"

int main(int argc, char **argv) { return Sys_Main(argc, argv); }
