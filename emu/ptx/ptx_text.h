// The PTX text as statements: module-scope variables, functions with their
// parameters and bodies, each body a list of labels, declarations and
// instructions with the line they came from. No meaning is given here beyond
// the syntax; ptx_decode.cpp turns a function into executable form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

// One operand as written: a register or symbol name, a number, an address
// [base+offset], or a vector {a, b, ...}.
struct Operand {
  enum Kind { Name, Number, Address, Vector } kind = Name;
  std::string name;                // Name; the base of an Address ("" for [imm])
  bool negated = false;            // !%p
  std::string number;              // Number as written (0f..., 0x..., -12, ...)
  std::int64_t offset = 0;         // Address: +offset
  std::vector<std::string> items;  // Vector elements ("_" for a sink)
};

struct Statement {
  enum Kind { Label, Instruction, RegDecl, VarDecl, ScopeOpen, ScopeClose } kind = Instruction;
  unsigned line = 0;
  std::string text;   // Label name; Instruction opcode ("mad.lo.cc.u32")
  std::string guard;  // "%p3" for @%p3
  bool guard_negated = false;
  std::vector<Operand> operands;
  // RegDecl: type and names ("%r<922>" gives prefix %r, count 922); VarDecl: index into vars.
  std::string reg_type;
  std::vector<std::string> reg_names;
  unsigned reg_count = 0;  // > 0: reg_names[0] is a prefix with this many registers
  int var = -1;
};

struct Variable {
  std::string space;  // ".global", ".const", ".shared", ".local"
  std::string name;
  std::string type;  // ".b8", ".u32", ...
  std::size_t elem_size = 1;
  std::size_t count = 1;  // elements; 0 for an unsized extern array
  std::size_t align = 0;
  bool is_extern = false;
  std::vector<std::string> init;  // initialiser values as written
  unsigned line = 0;
};

struct Param {
  std::string name;
  std::size_t size = 0, align = 0;
};

struct Function {
  std::string name;
  bool is_entry = false;
  bool has_body = false;
  std::vector<Param> params;
  std::vector<Param> returns;  // .func return parameters
  unsigned maxntid = 0;        // product of .maxntid, 0 if none
  std::vector<Statement> body;
  std::vector<Variable> locals;  // variables declared inside the body
  unsigned line = 0;
};

struct ParsedModule {
  std::vector<Variable> vars;
  std::vector<Function> functions;
};

// Parses the text; false with *error ("line N: ...") when it cannot.
bool parse_ptx(std::string_view text, ParsedModule* out, std::string* error);

// Bytes of a scalar type name (".u32" -> 4), 0 when it is none.
std::size_t type_size(std::string_view type);

}  // namespace emu
