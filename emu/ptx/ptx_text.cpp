// Tokeniser and statement parser for PTX text (see ptx_text.h).
#include "ptx_text.h"

#include <cctype>
#include <cstdlib>

namespace emu {

namespace {

// Turns PTX text into functions, variables and statements in two passes: tokenize splits the whole
// text into a vector closed by an End token, then Parser walks it by recursive descent with one
// cursor. module dispatches on the leading directive to function or variable, and function hands
// its braces to body, which reads each statement's operands. Every parsing step returns false on
// failure, and the first message recorded travels up to parse_ptx.
struct Token {
  enum Kind { Word, Num, Punct, End } kind = End;
  std::string text;
  unsigned line = 0;
};

bool word_start(char c) { return std::isalpha((unsigned char)c) || c == '_' || c == '$' || c == '%' || c == '.'; }
// Dots continue a word but '%' does not, so "add.u32" and "%tid.x" are single tokens, while
// "%r<5>" splits into "%r", "<", "5" and ">".
bool word_char(char c) { return std::isalnum((unsigned char)c) || c == '_' || c == '$' || c == '.'; }

std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  unsigned line = 1;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\n') {
      line++;
      i++;
    } else if (std::isspace((unsigned char)c)) {
      i++;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') i++;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      i += 2;
      while (i + 1 < s.size() && !(s[i] == '*' && s[i + 1] == '/')) {
        // Newlines inside the comment still count, or later error messages would name the wrong
        // line.
        if (s[i] == '\n') line++;
        i++;
      }
      i += 2;
    } else if (c == '"') {
      std::size_t j = i + 1;
      while (j < s.size() && s[j] != '"') j++;
      // The token keeps its quotes; for an unterminated string substr clamps the length to the end
      // of the text.
      out.push_back({Token::Word, std::string(s.substr(i, j + 1 - i)), line});
      i = j + 1;
    } else if (std::isdigit((unsigned char)c)) {
      // Letters are taken along with digits, so hex digits, float bit patterns and suffixes such
      // as the U of 16U stay in one token. A leading sign is a separate Punct token that the
      // parser joins on.
      std::size_t j = i;
      while (j < s.size() && (std::isalnum((unsigned char)s[j]) || s[j] == '.')) j++;
      out.push_back({Token::Num, std::string(s.substr(i, j - i)), line});
      i = j;
    } else if (word_start(c)) {
      std::size_t j = i + 1;
      while (j < s.size() && word_char(s[j])) j++;
      out.push_back({Token::Word, std::string(s.substr(i, j - i)), line});
      i = j;
    } else {
      out.push_back({Token::Punct, std::string(1, c), line});
      i++;
    }
  }
  // The End token keeps the vector from being empty, which the size() - 1 in peek and take relies
  // on.
  out.push_back({Token::End, "", line});
  return out;
}

struct Parser {
  std::vector<Token> t;
  std::size_t p = 0;
  std::string error;

  // Looking past the end yields the End token, so lookahead needs no bounds check.
  const Token& peek(std::size_t k = 0) const { return t[std::min(p + k, t.size() - 1)]; }
  bool is(std::string_view s) const { return peek().kind != Token::End && peek().text == s; }
  bool accept(std::string_view s) {
    if (!is(s)) return false;
    p++;
    return true;
  }
  // Keeps only the first message, which is nearest the cause, and returns false so that callers
  // can write return fail(...).
  bool fail(const std::string& what) {
    if (error.empty()) error = "line " + std::to_string(peek().line) + ": " + what;
    return false;
  }
  bool expect(std::string_view s) {
    return accept(s) || fail("expected '" + std::string(s) + "' before '" + peek().text + "'");
  }
  // The cursor stays on End once it gets there, and End's text is empty. Loops that take tokens
  // therefore need their own End check or a step that fails on it.
  std::string take() { return t[p < t.size() - 1 ? p++ : p].text; }
  void skip_statement() {
    while (peek().kind != Token::End && !is(";")) p++;
    accept(";");
  }

  // Base 0 lets strtoull read 0x as hex and a leading 0 as octal; it stops at a suffix, so "16U"
  // gives 16.
  bool number(std::size_t* v) {
    if (peek().kind != Token::Num) return fail("expected a number before '" + peek().text + "'");
    *v = std::strtoull(take().c_str(), nullptr, 0);
    return true;
  }

  // [.align N] .type name[N][M] [= init]  (after the state space)
  bool variable(Variable* v) {
    v->line = peek().line;
    for (;;) {
      if (accept(".align")) {
        if (!number(&v->align)) return false;
      } else if (is(".ptr") || is(".v2") || is(".v4")) {
        p++;
      } else {
        break;
      }
    }
    v->type = take();
    v->elem_size = type_size(v->type);
    if (v->elem_size == 0) return fail("unknown type " + v->type);
    // Without .align a variable gets its element's natural alignment, for example 4 for .u32.
    if (v->align == 0) v->align = v->elem_size;
    v->name = take();
    while (accept("[")) {
      std::size_t n = 0;
      if (is("]")) {
        // An unsized dimension makes the count 0, and it stays 0 through further dimensions, since
        // those only multiply.
        v->count = 0;
      } else {
        if (!number(&n)) return false;
        v->count *= n;
      }
      if (!expect("]")) return false;
    }
    if (accept("=")) {
      // Nested braces are flattened: {{1, 2}, {3, 4}} leaves 1, 2, 3, 4 in init. A scalar never
      // raises depth, so the loop body runs once for it.
      int depth = 0;
      do {
        if (accept("{")) {
          depth++;
        } else if (accept("}")) {
          depth--;
        } else if (accept(",")) {
        } else {
          // The sign is a token of its own and is joined back to the value, which stays text.
          std::string value = accept("-") ? std::string("-").append(take()) : take();
          v->init.push_back(value);
        }
      } while (depth > 0 && peek().kind != Token::End);
    }
    return expect(";");
  }

  bool param_list(std::vector<Param>* out) {
    if (!expect("(")) return false;
    while (!accept(")")) {
      accept(",");
      if (!accept(".param") && !accept(".reg")) return fail("expected a parameter before '" + peek().text + "'");
      Variable v;
      v.count = 1;
      Param pr;
      // reuse the variable syntax without the trailing ';'
      // Attributes and the type in any order: .u64 .ptr .align 1 name, .align 4 .b8 name[12]
      // After .ptr, .align is the pointee's alignment, not the parameter's.
      bool pointer = false;
      while (peek().kind == Token::Word && peek().text[0] == '.') {
        if (accept(".align")) {
          std::size_t a = 0;
          if (!number(&a)) return false;
          if (!pointer) v.align = a;
        } else if (accept(".ptr")) {
          pointer = true;
        } else if (type_size(peek().text)) {
          v.type = take();
        } else {
          // Other dotted words, such as a pointer's state space, are skipped without being
          // recorded.
          p++;
        }
      }
      v.elem_size = type_size(v.type);
      if (v.elem_size == 0) return fail("unknown parameter type " + v.type);
      pr.name = take();
      while (accept("[")) {
        std::size_t n = 0;
        if (!number(&n) || !expect("]")) return false;
        // Dimensions multiply into the byte size below: .b8 name[12] gives 1 * 12 = 12. An empty
        // [] is rejected here because number needs a digit.
        v.count *= n;
      }
      pr.size = v.elem_size * v.count;
      pr.align = v.align ? v.align : v.elem_size;
      out->push_back(pr);
    }
    return true;
  }

  bool operand(Operand* o) {
    if (accept("[")) {
      o->kind = Operand::Address;
      if (peek().kind == Token::Word) o->name = take();
      bool neg = false;
      // A bare number is an absolute address with an empty name. After a name the sign may be
      // doubled: in [%r1+-8] the "+" leaves neg false, the "-" flips it, and the offset becomes
      // -8.
      if (o->name.empty() || is("+") || is("-")) {
        if (!o->name.empty()) neg = take() == "-";
        if (accept("-")) neg = !neg;
        std::size_t n = 0;
        if (!number(&n)) return false;
        o->offset = neg ? -(std::int64_t)n : (std::int64_t)n;
      }
      return expect("]");
    }
    if (accept("{")) {
      o->kind = Operand::Vector;
      while (!accept("}")) {
        accept(",");
        if (peek().kind != Token::Word) return fail("bad vector operand");
        o->items.push_back(take());
      }
      return true;
    }
    // Only sets the flag; the predicate's name is read by the code below.
    if (accept("!")) o->negated = true;
    if (accept("-")) {
      o->kind = Operand::Number;
      o->number = std::string("-").append(take());
      return true;
    }
    if (peek().kind == Token::Num) {
      o->kind = Operand::Number;
      o->number = take();
      return true;
    }
    if (peek().kind != Token::Word) return fail("bad operand '" + peek().text + "'");
    o->kind = Operand::Name;
    o->name = take();
    if (accept("|")) o->items.push_back(take());  // setp's second destination
    if (accept("+")) {                            // symbol+offset outside brackets
      std::size_t n = 0;
      if (!number(&n)) return false;
      o->offset = (std::int64_t)n;
    }
    return true;
  }

  // The caller has consumed the opening brace, hence depth starts at 1. Nested scopes are recorded
  // as ScopeOpen and ScopeClose pairs, but the function's own closing brace ends the loop without
  // a statement.
  bool body(Function* f) {
    int depth = 1;
    while (depth > 0) {
      Statement st;
      st.line = peek().line;
      // Needed for termination, because the cursor cannot move past End and depth would never
      // reach 0.
      if (peek().kind == Token::End) return fail("unterminated function body");
      if (accept("{")) {
        depth++;
        st.kind = Statement::ScopeOpen;
        f->body.push_back(st);
      } else if (accept("}")) {
        if (--depth > 0) {
          st.kind = Statement::ScopeClose;
          f->body.push_back(st);
        }
      } else if (accept(".reg")) {
        st.kind = Statement::RegDecl;
        while (is(".v2") || is(".v4")) p++;
        st.reg_type = take();
        do {
          st.reg_names.push_back(take());
          // A range declares numbered registers: %r<5> stores the name %r and a reg_count of 5.
          if (accept("<")) {
            std::size_t n = 0;
            if (!number(&n) || !expect(">")) return false;
            st.reg_count = (unsigned)n;
          }
        } while (accept(","));
        if (!expect(";")) return false;
        f->body.push_back(st);
      } else if (is(".shared") || is(".local") || is(".global") || is(".const") || is(".param")) {
        Variable v;
        v.space = take();
        if (!variable(&v)) return false;
        st.kind = Statement::VarDecl;
        // The index is taken before the push, so it is the position the variable is about to get
        // in locals.
        st.var = (int)f->locals.size();
        f->locals.push_back(v);
        f->body.push_back(st);
      } else if (is(".pragma") || is(".loc") || is(".file") || is(".maxnreg")) {
        skip_statement();
      } else if (peek().kind == Token::Word && peek(1).text == ":") {
        st.kind = Statement::Label;
        st.text = take();
        p++;
        f->body.push_back(st);
      } else {
        // "@!%p1" gives guard "%p1" with guard_negated set.
        if (accept("@")) {
          st.guard_negated = accept("!");
          st.guard = take();
        }
        if (peek().kind != Token::Word) return fail("expected an instruction before '" + peek().text + "'");
        st.text = take();
        // A prefix test, so that call.uni is handled here as well.
        if (st.text.rfind("call", 0) == 0) {
          // call (rets), callee, (args): a vector of the return variables (maybe empty),
          // the callee's name and a vector of the arguments.
          Operand rets, callee, args;
          rets.kind = args.kind = Operand::Vector;
          auto list = [&](Operand* o) {
            // A missing list is not an error; the operand is left with no items.
            if (!accept("(")) return true;
            while (!accept(")")) {
              accept(",");
              if (peek().kind != Token::Word) return fail("bad call operand '" + peek().text + "'");
              o->items.push_back(take());
            }
            return true;
          };
          if (!list(&rets)) return false;
          accept(",");
          if (peek().kind != Token::Word) return fail("expected the called function");
          callee.name = take();
          if (accept(",") && !list(&args)) return false;
          while (accept(",")) p++;  // a prototype of an indirect call
          // A call has these three operands at fixed positions even when a list is empty, so a
          // reader can index them directly.
          st.operands = {rets, callee, args};
        } else if (!is(";")) {
          do {
            Operand o;
            if (!operand(&o)) return false;
            st.operands.push_back(o);
          } while (accept(","));
        }
        if (!expect(";")) return false;
        f->body.push_back(st);
      }
    }
    return true;
  }

  // Expects .entry or .func to be consumed already. Only a .func may have a return list, which
  // stands before the name.
  bool function(ParsedModule* m, bool entry) {
    Function f;
    f.is_entry = entry;
    f.line = peek().line;
    if (!entry && is("(")) {
      if (!param_list(&f.returns)) return false;
    }
    f.name = take();
    if (is("(")) {
      if (!param_list(&f.params)) return false;
    }
    for (;;) {
      if (accept(".maxntid")) {
        // The limits per dimension are folded into one thread count: .maxntid 8, 4, 2 gives 64.
        std::size_t prod = 1, n = 0;
        do {
          if (!number(&n)) return false;
          prod *= n;
        } while (accept(","));
        f.maxntid = (unsigned)prod;
      } else if (is(".minnctapersm") || is(".reqntid") || is(".maxnreg") || is(".maxclusterrank") || is(".noreturn") ||
                 is(".reqnctapercluster") || is(".explicitcluster")) {
        // These directives are stepped over together with their numbers, and nothing is stored.
        p++;
        while (peek().kind == Token::Num || is(",")) p++;
      } else {
        break;
      }
    }
    // A semicolon here means a declaration only; it is recorded with has_body left unset.
    if (accept(";")) {
      m->functions.push_back(std::move(f));
      return true;
    }
    if (!expect("{")) return false;
    f.has_body = true;
    if (!body(&f)) return false;
    m->functions.push_back(std::move(f));
    return true;
  }

  bool module(ParsedModule* m) {
    while (peek().kind != Token::End) {
      if (accept(".version") || accept(".target") || accept(".address_size")) {
        // These directives have no semicolon, so their values run until the next word that starts
        // with a dot: "8.0", "sm_80" and "64" are all consumed.
        while (peek().kind != Token::End &&
               (peek().kind == Token::Num || is(",") || (peek().kind == Token::Word && peek().text[0] != '.'))) {
          p++;
        }
        continue;
      }
      if (is(".file") || is(".pragma") || is(".section")) {
        skip_statement();
        continue;
      }
      // Linkage words may come in any order and number. Only .extern is remembered, and it is
      // passed on to variables, not to functions.
      bool is_extern = false;
      while (is(".visible") || is(".extern") || is(".weak") || is(".common")) is_extern |= take() == ".extern";
      if (accept(".entry")) {
        if (!function(m, true)) return false;
      } else if (accept(".func")) {
        if (!function(m, false)) return false;
      } else if (is(".global") || is(".const") || is(".shared") || is(".local")) {
        Variable v;
        v.space = take();
        v.is_extern = is_extern;
        if (!variable(&v)) return false;
        m->vars.push_back(v);
      } else {
        return fail("unexpected '" + peek().text + "'");
      }
    }
    return true;
  }
};

}  // namespace

// Returns 0 for anything that is not a known type, which the parser uses both as an error and as a
// test for whether a word is a type.
std::size_t type_size(std::string_view type) {
  if (type.size() < 3 || type[0] != '.') return 0;
  if (type == ".pred") return 1;
  char c = type[1];
  if (c != 'b' && c != 'u' && c != 's' && c != 'f') return 0;
  std::string_view bits = type.substr(2);
  if (bits == "8") return 1;
  if (bits == "16") return 2;
  if (bits == "32") return 4;
  if (bits == "64") return 8;
  return 0;
}

// Appends to out without clearing it, and after a failure out still holds what was parsed before
// the error. error may be null.
bool parse_ptx(std::string_view text, ParsedModule* out, std::string* error) {
  Parser parser;
  parser.t = tokenize(text);
  if (!parser.module(out)) {
    if (error) *error = parser.error;
    return false;
  }
  return true;
}

}  // namespace emu
