// Making and reading the status file's object. The reader takes only what the
// maker writes: a flat object of strings, numbers and nulls.
#include "report/run_status.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "report/results_json.h"

// Turns a run_status_t into one flat JSON object and back again. run_status_json starts from an
// opening brace and adds pre-encoded values through member, while parse_run_status first collects
// the members as plain text in a map and then converts them by key. The two sides share
// conventions that must change together: null stands for an unknown time left or no checkpoint,
// the stage members are present or absent as a group, and times are UTC text that utc_text writes
// and unix_of reads.
std::string utc_text(int64_t unix_time) {
  const time_t t = (time_t)unix_time;
  struct tm utc;
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

namespace {

// Appends ,"key":value (the first member without its comma).
void member(std::string* o, const char* key, const std::string& value) {
  // A length of 1 means that only the opening brace is there, so no comma is due yet.
  if (o->size() > 1) o->push_back(',');
  o->push_back('"');
  o->append(key);
  o->append("\":");
  o->append(value);
}

// Any negative value becomes null, which the reader turns into exactly -1.
std::string seconds_or_null(int64_t v) { return v < 0 ? std::string("null") : std::to_string(v); }

std::string whole(double v) {
  char text[64];
  // No decimals and no exponent form: 1234567.8 is written as 1234568.
  std::snprintf(text, sizeof text, "%.0f", v);
  return text;
}

}  // namespace

std::string run_status_json(const run_status_t& s) {
  std::string o = "{";
  member(&o, "program", "\"vorn\"");
  member(&o, "version", json_string(s.version));
  member(&o, "build", json_string(s.build));
  member(&o, "device", json_string(s.device));
  member(&o, "host", json_string(s.host));
  member(&o, "pid", std::to_string(s.pid));
  member(&o, "state", json_string(s.state));
  member(&o, "work_file", json_string(s.work_file));
  // Without a stage these keys are left out altogether; the reader takes the presence of
  // "exponent" as the sign of one.
  if (s.has_stage) {
    member(&o, "stage_number", std::to_string(s.stage_number));
    member(&o, "stage_count", std::to_string(s.stage_count));
    member(&o, "worktype", s.fermat ? "\"F\"" : "\"MM\"");
    member(&o, "exponent", std::to_string(s.exponent));
    member(&o, "bit_min", std::to_string(s.bit_min));
    member(&o, "bit_max", std::to_string(s.bit_max));
    member(&o, "k_min", std::to_string(s.k_min));
    member(&o, "k_max", std::to_string(s.k_max));
    member(&o, "classes_done", std::to_string(s.classes_done));
    member(&o, "classes_needed", std::to_string(s.classes_needed));
    member(&o, "candidates_tested", whole(s.candidates_tested));
    member(&o, "rate", whole(s.rate));
    member(&o, "stage_eta_seconds", seconds_or_null(s.stage_eta_s));
    member(&o, "file_eta_seconds", seconds_or_null(s.file_eta_s));
    member(&o, "factors", std::to_string(s.factors));
  }
  member(&o, "last_checkpoint", s.last_checkpoint > 0 ? json_string(utc_text(s.last_checkpoint)) : "null");
  member(&o, "updated", json_string(utc_text(s.updated)));
  o += "}\n";
  return o;
}

namespace {

// The members of a flat object: strings unescaped, numbers and literals as written.
bool read_members(const std::string& t, std::map<std::string, std::string>* members) {
  // The one read position, which both lambdas below move forward.
  size_t i = 0;
  auto skip = [&] {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t' || t[i] == '\r')) i++;
  };
  auto read_string = [&](std::string* out) {
    if (i >= t.size() || t[i] != '"') return false;
    // An escaped quote is consumed inside the body, so only a bare one ends the loop.
    for (i++; i < t.size() && t[i] != '"'; i++) {
      if (t[i] != '\\') {
        *out += t[i];
        continue;
      }
      if (++i >= t.size()) return false;
      const char c = t[i];
      if (c == 'u') {
        if (i + 4 >= t.size()) return false;
        const long code = std::strtol(t.substr(i + 1, 4).c_str(), nullptr, 16);
        *out += code < 0x80 ? (char)code : '?';
        i += 4;
      } else {
        *out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
      }
    }
    // The text ended before the closing quote, as in a file cut short.
    if (i >= t.size()) return false;
    i++;
    return true;
  };
  skip();
  if (i >= t.size() || t[i++] != '{') return false;
  for (;;) {
    skip();
    // Fresh for each member because the reading below appends; a repeated key keeps its last
    // value.
    std::string key, value;
    if (!read_string(&key)) return false;
    skip();
    if (i >= t.size() || t[i++] != ':') return false;
    skip();
    if (i < t.size() && t[i] == '"') {
      if (!read_string(&value)) return false;
    } else {
      while (i < t.size() && t[i] != ',' && t[i] != '}') value += t[i++];
      while (!value.empty() && value.back() == ' ') value.pop_back();
      if (value.empty()) return false;
    }
    (*members)[key] = value;
    skip();
    if (i >= t.size()) return false;
    // Whatever follows the closing brace, such as the line feed, is not looked at.
    if (t[i] == '}') return true;
    if (t[i++] != ',') return false;
  }
}

int64_t unix_of(const std::string& text) {
  struct tm tm {};
  // Text that does not match, the empty string included, gives 0, the value for no time.
  if (strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm) == nullptr) return 0;
  // timegm takes the fields as UTC; mktime would shift them by the local zone.
  return (int64_t)timegm(&tm);
}

}  // namespace

bool parse_run_status(const std::string& text, run_status_t* s) {
  std::map<std::string, std::string> m;
  // A missing "program" reads as an empty string and fails here too. *s is untouched until this
  // test has passed.
  if (!read_members(text, &m) || m["program"] != "vorn" || m.count("state") == 0) return false;
  *s = run_status_t{};
  auto integer = [&](const char* key) -> int64_t {
    auto it = m.find(key);
    // Missing and null both give -1, the mark for an unknown time left.
    return it == m.end() || it->second == "null" ? -1 : std::strtoll(it->second.c_str(), nullptr, 10);
  };
  s->version = m["version"];
  s->build = m["build"];
  s->device = m["device"];
  s->host = m["host"];
  s->state = m["state"];
  s->work_file = m["work_file"];
  s->pid = (long)integer("pid");
  s->has_stage = m.count("exponent") != 0;
  if (s->has_stage) {
    s->stage_number = (int)integer("stage_number");
    s->stage_count = (int)integer("stage_count");
    s->fermat = m["worktype"] == "F";
    s->exponent = (unsigned)integer("exponent");
    s->bit_min = (int)integer("bit_min");
    s->bit_max = (int)integer("bit_max");
    // Read as unsigned, since a k of 2^63 or more would be clamped by the signed integer().
    s->k_min = std::strtoull(m["k_min"].c_str(), nullptr, 10);
    s->k_max = std::strtoull(m["k_max"].c_str(), nullptr, 10);
    s->classes_done = (int)integer("classes_done");
    s->classes_needed = (int)integer("classes_needed");
    s->candidates_tested = std::strtod(m["candidates_tested"].c_str(), nullptr);
    s->rate = std::strtod(m["rate"].c_str(), nullptr);
    s->stage_eta_s = integer("stage_eta_seconds");
    s->file_eta_s = integer("file_eta_seconds");
    s->factors = (int)integer("factors");
  }
  s->last_checkpoint = m["last_checkpoint"] == "null" ? 0 : unix_of(m["last_checkpoint"]);
  s->updated = unix_of(m["updated"]);
  return true;
}
