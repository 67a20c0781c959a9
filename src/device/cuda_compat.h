// Small adjustments of the real CUDA runtime's interface to the one the program
// is written against (filled in as toolkits require).
#pragma once
