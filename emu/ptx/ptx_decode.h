// The decoder's state while it turns one function into a Program: register
// scopes, symbols, labels and the constant slots it has handed out.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "ptx_program.h"

namespace emu {

struct Reg {
  std::uint32_t slot = 0;  // a slot, or a predicate index when pred
  bool pred = false;
  std::uint8_t size = 0;
};

struct RegRange {
  std::uint32_t base = 0, count = 0;
  bool pred = false;
  std::uint8_t size = 0;
};

struct Scope {
  std::unordered_map<std::string, Reg> names;
  std::map<std::string, RegRange> ranges;  // %r<N> declarations by prefix
};

struct Decoder {
  Program* prog = nullptr;
  std::vector<Scope> scopes;
  const Module* module = nullptr;
  std::map<std::string, std::pair<std::uint64_t, Space>> symbols;  // address and space
  // Names of the current inlined function and its scopes: parameters, .param and .local variables.
  std::vector<std::map<std::string, std::pair<std::uint64_t, Space>>> sym_scopes;
  int instance = 0;  // 0: the kernel's body; each inlined call its own number
  int next_instance = 1;
  std::vector<std::string> call_stack;
  std::map<std::pair<int, std::string>, std::uint32_t> label_pcs;
  struct Fixup {
    std::uint32_t pc;
    int instance;
    std::string label;
  };
  std::vector<Fixup> fixups;  // branches, resolved when every label is placed
  std::size_t local_end = 0;
  std::map<std::string, std::uint32_t> text_index;
  std::unordered_map<std::uint64_t, std::uint32_t> consts;
  std::string failed;  // why the current instruction cannot be decoded

  std::uint32_t const_slot(std::uint64_t value);
  bool lookup(const std::string& name, Reg* out) const;
  bool symbol_address(const std::string& name, std::uint64_t* addr, Space* space) const;
  // A value operand of width bytes (immediates truncated to it).
  std::uint32_t operand_slot(const Operand& o, unsigned width);
  std::uint32_t pred_slot(const std::string& name);
  bool is_pred(const Operand& o) const;
  // [base+offset] into in->a and in->imm; *space set when the base is a symbol.
  void address(const Operand& o, Inst* in, Space* space);
  void fail(const std::string& why);
};

bool parse_number(const std::string& text, unsigned width, std::uint64_t* value);

// Fills in op, operands and modifiers of one instruction; dec.failed says why not.
void decode_instruction(Decoder& dec, const Statement& st, Inst* in);

}  // namespace emu
