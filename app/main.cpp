/*
 * Hands the command line to choose_role and returns its exit code.
 */
#include "kr/app/entry/roles.hpp"

int main(int argc, char** argv) { return kr::app::choose_role(argc, argv); }
