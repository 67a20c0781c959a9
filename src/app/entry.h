// The program from its command line to its exit status. Kept apart from main()
// so that tests can run the real start-up in a child process.
#pragma once

int vorn_main(int argc, char** argv);
