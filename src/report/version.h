// The program's version, as the start-up report, the result lines, results.jsonl and the
// checkpoints of the older format write it.
#pragma once

#define VORN_VERSION "0.28"
