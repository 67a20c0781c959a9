// Reading back the lines that results.cpp writes to results.txt: factor
// lines, "additional factors not shown" lines and stage result lines, with or
// without the user prefix. Time stamps and other lines are recognised as such.
#pragma once

#include <string>

enum {
  RESULT_LINE_OTHER = 0,
  RESULT_LINE_FACTOR = 1,     // "<name> has a factor: <digits> [TF:<a>:<b>[*]:<tag>]"
  RESULT_LINE_NOT_SHOWN = 2,  // "<number> : <count> additional factors not shown"
  RESULT_LINE_STAGE = 3,      // "no factor for ..." or "found <count> factor(s) for ...", either partially tested
};

struct result_line_t {
  int kind;
  std::string name;    // factor: F<m> or the number; otherwise the number ("MM61", "k*2^36+1")
  std::string factor;  // decimal digits of a factor
  int bit_min;         // factor: the stage's bit levels from its TF tag
  int bit_max_stage;
  bool stop_marker;   // factor: the stage stops after this class
  std::string range;  // stage: "k range: <lo> to <hi> (<b>-bit factors)"
  int count;          // stage: factors found (0: no factor); not shown: the count
  bool partial;       // stage: "(partially tested)"
  std::string tag;    // "vorn <version> <kernel>"
  std::string text;   // the line without the user prefix and line end
};

// Classifies one line of results.txt (without or with its line end).
int parse_result_line(const std::string& line, result_line_t* r);
