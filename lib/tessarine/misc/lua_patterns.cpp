/*
 * Implements find, match, gmatch and gsub over Lua's pattern language as closures that share one
 * upvalue, a PatternCharge, which receives the matcher's work in batches. Each entry point reads
 * its arguments and fills a MatchState with prepare. Then, for each start position, it resets
 * captures and depth with reprepare and calls match. match walks the pattern recursively through
 * single_match, the expanders and the capture and balance helpers, each of which adds to the
 * uncharged step count. settle hands pending steps to the budget when a call ends or a batch
 * fills, so a spent budget raises from inside the matcher.
 */
#include "tessarine/misc/lua_patterns.hpp"

#include <lua.hpp>

#include <cctype>
#include <cstddef>
#include <cstring>

// Everything here runs inside the Lua state and raises with longjmp, so it keeps to plain data:
// no object with a destructor is ever live in these frames.
namespace tessarine {

namespace {

constexpr char escape = '%';
constexpr const char* specials = "^$*+?.([%-";
// Nesting of the matcher's own recursion, as in Lua.
constexpr int max_match_depth = 200;
// Steps taken before they are counted against the budget.
constexpr std::int64_t charge_batch = 1000;
// Captures in one pattern, as in Lua.
constexpr int max_captures = 32;
// Sentinel lengths stored in a capture slot: one for a capture opened but not yet closed, and one
// for a position capture "()", which pushes its 1-based index instead of text.
constexpr std::ptrdiff_t capture_unfinished = -1;
constexpr std::ptrdiff_t capture_position = -2;

unsigned char byte(char c) { return static_cast<unsigned char>(c); }

// Per-call matcher state: src_init..src_end bounds the subject, p_end ends the pattern (callers
// move it past a leading '^'), level counts the capture slots in use, and match_depth counts down
// from 200 to limit recursion.
struct MatchState {
  const char* src_init;
  const char* src_end;
  const char* p_end;
  lua_State* L;
  const PatternCharge* budget;
  std::int64_t steps;  // not yet charged
  int match_depth;
  int level;
  struct {
    const char* init;
    std::ptrdiff_t len;
  } capture[max_captures];
};

// Zeroes the pending count before charging, so that if charge raises, the state keeps no steps
// that a reused gmatch iterator would charge a second time.
void settle(MatchState* ms) {
  const std::int64_t steps = ms->steps;
  ms->steps = 0;
  if (steps > 0) ms->budget->charge(ms->L, steps);
}

// Charging waits until 1000 steps pile up; for example, 998 pending plus a 5-byte backreference
// makes 1003, and all 1003 are settled at once.
void step(MatchState* ms, std::int64_t steps = 1) {
  ms->steps += steps;
  if (ms->steps >= charge_batch) settle(ms);
}

const char* match(MatchState* ms, const char* s, const char* p);

// Takes the capture digit as a character: '1' maps to slot 0, and '0' becomes -1 and is rejected.
// A slot not yet opened is rejected too, and so is one still open, as in a backreference inside
// its own capture.
int check_capture(MatchState* ms, int l) {
  l -= '1';
  if (l < 0 || l >= ms->level || ms->capture[l].len == capture_unfinished)
    return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
  return l;
}

// Closes the innermost capture that is still open, scanning from the last slot down; a ')' with no
// capture open raises.
int capture_to_close(MatchState* ms) {
  for (int level = ms->level - 1; level >= 0; --level)
    if (ms->capture[level].len == capture_unfinished) return level;
  return luaL_error(ms->L, "invalid pattern capture");
}

// Returns the pattern position just past one single-character class. That is past the escaped byte
// for "%x", past the closing ']' of a set, or past one literal otherwise. In a set, the do loop
// consumes the first byte after '[' or "[^" before testing for ']', so "[]]" is a set holding ']'.
const char* class_end(MatchState* ms, const char* p) {
  switch (*p++) {
    case escape:
      if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
      return p + 1;
    case '[':
      if (*p == '^') p++;
      do {
        if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
        if (*(p++) == escape && p < ms->p_end) p++;
      } while (*p != ']');
      return p + 1;
    default: return p;
  }
}

// An uppercase class letter negates its lowercase class, so %D matches any non-digit. Any other
// byte after '%' matches itself literally, so "%." matches only a dot.
bool match_class(int c, int cl) {
  bool result = false;
  switch (std::tolower(cl)) {
    case 'a': result = std::isalpha(c); break;
    case 'c': result = std::iscntrl(c); break;
    case 'd': result = std::isdigit(c); break;
    case 'g': result = std::isgraph(c); break;
    case 'l': result = std::islower(c); break;
    case 'p': result = std::ispunct(c); break;
    case 's': result = std::isspace(c); break;
    case 'u': result = std::isupper(c); break;
    case 'w': result = std::isalnum(c); break;
    case 'x': result = std::isxdigit(c); break;
    default: return cl == c;
  }
  return std::isupper(cl) ? !result : result;
}

// p points at '[' and ec at the closing ']'. found starts true and flips to false for '^', so each
// branch returns found on a hit and !found once the set is exhausted. A range needs a byte after
// '-' before ec, so the '-' in "[a-]" is literal.
bool match_bracket_class(MatchState* ms, int c, const char* p, const char* ec) {
  bool found = true;
  if (*(p + 1) == '^') {
    found = false;
    p++;
  }
  while (++p < ec) {
    step(ms);
    if (*p == escape) {
      p++;
      if (match_class(c, byte(*p))) return found;
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      p += 2;
      if (byte(*(p - 2)) <= c && c <= byte(*p)) return found;
    } else if (byte(*p) == c) {
      return found;
    }
  }
  return !found;
}

// Past the end of the subject nothing matches, which is what ends the expansion loops.
bool single_match(MatchState* ms, const char* s, const char* p, const char* ep) {
  step(ms);
  if (s >= ms->src_end) return false;
  const int c = byte(*s);
  switch (*p) {
    case '.': return true;
    case escape: return match_class(c, byte(*(p + 1)));
    case '[': return match_bracket_class(ms, c, p, ep - 1);
    default: return byte(*p) == c;
  }
}

// p holds the two delimiter bytes after "%b". Nesting starts at 1 on the opening byte, and the
// result is the position just past the close that brings it to 0. For example, %b() on "(a(b))c"
// returns the position of 'c'. An unbalanced run fails.
const char* match_balance(MatchState* ms, const char* s, const char* p) {
  if (p >= ms->p_end - 1) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
  if (s >= ms->src_end || *s != *p) return nullptr;
  const char open = *p;
  const char close = *(p + 1);
  int depth = 1;
  while (++s < ms->src_end) {
    step(ms);
    if (*s == close) {
      if (--depth == 0) return s + 1;
    } else if (*s == open) {
      depth++;
    }
  }
  return nullptr;
}

// Greedy: counts how many repeats match, then tries the rest of the pattern from the longest run
// down to none, so "a*b" over "aaab" first tries i = 3.
const char* max_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
  std::ptrdiff_t i = 0;
  while (single_match(ms, s + i, p, ep)) i++;
  for (; i >= 0; --i)
    if (const char* result = match(ms, s + i, ep + 1)) return result;
  return nullptr;
}

// Lazy: tries the rest of the pattern before each extra repeat and stops as soon as a repeat
// fails.
const char* min_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
  for (;;) {
    if (const char* result = match(ms, s, ep + 1)) return result;
    if (!single_match(ms, s, p, ep)) return nullptr;
    s++;
  }
}

// Opens a capture slot and matches the rest; on failure the slot is released, so backtracking sees
// the earlier level.
const char* start_capture(MatchState* ms, const char* s, const char* p, std::ptrdiff_t what) {
  const int level = ms->level;
  if (level >= max_captures) luaL_error(ms->L, "too many captures");
  ms->capture[level].init = s;
  ms->capture[level].len = what;
  ms->level = level + 1;
  const char* result = match(ms, s, p);
  if (!result) ms->level--;
  return result;
}

// Records the length when the capture closes; on failure the slot is marked open again, so a later
// attempt can close it elsewhere.
const char* end_capture(MatchState* ms, const char* s, const char* p) {
  const int l = capture_to_close(ms);
  ms->capture[l].len = s - ms->capture[l].init;
  const char* result = match(ms, s, p);
  if (!result) ms->capture[l].len = capture_unfinished;
  return result;
}

// Backreference %1 to %9: compares the captured bytes at s and charges their length.
const char* match_capture(MatchState* ms, const char* s, int l) {
  l = check_capture(ms, l);
  const auto len = static_cast<std::size_t>(ms->capture[l].len);
  step(ms, std::int64_t(len));
  if (static_cast<std::size_t>(ms->src_end - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0) return s + len;
  return nullptr;
}

// Lua's matcher, step for step.
const char* match(MatchState* ms, const char* s, const char* p) {
  // Depth is decremented on entry and restored on every normal return; after a raise, reprepare
  // resets it.
  if (ms->match_depth-- == 0) luaL_error(ms->L, "pattern too complex");
  step(ms);
  // Items in tail position loop with again set instead of recursing, so only the branching items
  // (?, *, +, -, captures) consume depth.
  while (p != ms->p_end) {
    bool again = false;
    switch (*p) {
      case '(':
        s = *(p + 1) == ')' ? start_capture(ms, s, p + 2, capture_position)
                            : start_capture(ms, s, p + 1, capture_unfinished);
        break;
      case ')': s = end_capture(ms, s, p + 1); break;
      case '$':
        // '$' anchors only as the last pattern byte; anywhere else it is a literal.
        if (p + 1 == ms->p_end) {
          s = s == ms->src_end ? s : nullptr;
          break;
        }
        goto single;
      case escape:
        switch (*(p + 1)) {
          case 'b':
            s = match_balance(ms, s, p + 2);
            if (s) {
              // Skips "%b" and its two delimiters.
              p += 4;
              again = true;
            }
            break;
          case 'f': {
            p += 2;
            if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
            const char* ep = class_end(ms, p);
            // Frontier %f[set]: matches the empty position where the previous byte is outside the
            // set and the current one is inside it. '\0' stands for the positions before the
            // subject and after its end.
            const char previous = s == ms->src_init ? '\0' : *(s - 1);
            const char current = s < ms->src_end ? *s : '\0';
            if (!match_bracket_class(ms, byte(previous), p, ep - 1) &&
                match_bracket_class(ms, byte(current), p, ep - 1)) {
              p = ep;
              again = true;
            } else {
              s = nullptr;
            }
            break;
          }
          case '0':
          case '1':
          case '2':
          case '3':
          case '4':
          case '5':
          case '6':
          case '7':
          case '8':
          case '9':
            s = match_capture(ms, s, byte(*(p + 1)));
            if (s) {
              p += 2;
              again = true;
            }
            break;
          default: goto single;
        }
        break;
      default:
      single : {
        const char* ep = class_end(ms, p);
        if (!single_match(ms, s, p, ep)) {
          // A failed item that may repeat zero times is skipped; otherwise the whole match fails.
          if (*ep == '*' || *ep == '?' || *ep == '-') {
            p = ep + 1;
            again = true;
          } else {
            s = nullptr;
          }
          break;
        }
        switch (*ep) {
          case '?':
            if (const char* result = match(ms, s + 1, ep + 1)) {
              s = result;
            } else {
              p = ep + 1;
              again = true;
            }
            break;
          // '+' has already matched once, so expansion starts one byte on.
          case '+': s = max_expand(ms, s + 1, p, ep); break;
          case '*': s = max_expand(ms, s, p, ep); break;
          case '-': s = min_expand(ms, s, p, ep); break;
          default:
            s++;
            p = ep;
            again = true;
        }
        break;
      }
    }
    if (!again) break;
  }
  ms->match_depth++;
  return s;
}

// Sets the fields that hold for a whole call or gmatch iterator; reprepare sets level and depth
// for each attempt.
void prepare(MatchState* ms, lua_State* L, const PatternCharge* budget, const char* s, std::size_t ls, const char* p,
             std::size_t lp) {
  ms->L = L;
  ms->budget = budget;
  ms->steps = 0;
  ms->src_init = s;
  ms->src_end = s + ls;
  ms->p_end = p + lp;
}

// Also after a match that raised, so that a gmatch iterator resumes whole.
void reprepare(MatchState* ms) {
  ms->level = 0;
  ms->match_depth = max_match_depth;
}

const PatternCharge* budget_of(lua_State* L) {
  return static_cast<const PatternCharge*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Converts a Lua index to 1-based: a negative index counts from the end, so -2 on length 5 gives
// 4; 0 and anything before the start give 1.
std::size_t relative_position(lua_Integer position, std::size_t length) {
  if (position > 0) return static_cast<std::size_t>(position);
  if (position == 0) return 1;
  if (position < -static_cast<lua_Integer>(length)) return 1;
  return length + static_cast<std::size_t>(position) + 1;
}

// With no captures, index 0 means the whole match s..e; a position capture pushes its 1-based
// offset instead.
void push_one_capture(MatchState* ms, int i, const char* s, const char* e) {
  if (i >= ms->level) {
    if (i != 0) luaL_error(ms->L, "invalid capture index %%%d", i + 1);
    lua_pushlstring(ms->L, s, static_cast<std::size_t>(e - s));
    return;
  }
  const std::ptrdiff_t len = ms->capture[i].len;
  if (len == capture_unfinished) luaL_error(ms->L, "unfinished capture");
  if (len == capture_position)
    lua_pushinteger(ms->L, (ms->capture[i].init - ms->src_init) + 1);
  else
    lua_pushlstring(ms->L, ms->capture[i].init, static_cast<std::size_t>(len));
}

int push_captures(MatchState* ms, const char* s, const char* e) {
  // With no captures the whole match is pushed, unless s is null, which find passes so that only
  // explicit captures are pushed.
  const int levels = (ms->level == 0 && s) ? 1 : ms->level;
  luaL_checkstack(ms->L, levels, "too many captures");
  for (int i = 0; i < levels; i++) push_one_capture(ms, i, s, e);
  return levels;
}

// strpbrk stops at each '\0', so the loop resumes after every embedded zero byte until the whole
// length is covered.
bool no_specials(const char* p, std::size_t l) {
  std::size_t upto = 0;
  do {
    if (std::strpbrk(p + upto, specials)) return false;
    upto += std::strlen(p + upto) + 1;
  } while (upto <= l);
  return true;
}

// A plain search, its comparisons counted.
const char* find_plain(MatchState* ms, const char* s1, std::size_t l1, const char* s2, std::size_t l2) {
  // memchr looks for the first byte only where the rest can still fit: l1 shrinks by l2-1, so
  // searching "ab" in "xxab" scans 3 positions. Each candidate charges the bytes skipped plus the
  // compared length.
  if (l2 == 0) return s1;
  if (l2 > l1) return nullptr;
  l2--;
  l1 -= l2;
  const char* init = nullptr;
  while (l1 > 0 && (init = static_cast<const char*>(std::memchr(s1, *s2, l1)))) {
    step(ms, std::int64_t(init - s1) + std::int64_t(l2) + 1);
    init++;
    if (std::memcmp(init, s2 + 1, l2) == 0) return init - 1;
    l1 -= static_cast<std::size_t>(init - s1);
    s1 = init;
  }
  return nullptr;
}

int find_or_match(lua_State* L, bool find) {
  std::size_t ls = 0;
  std::size_t lp = 0;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  const std::size_t init = relative_position(luaL_optinteger(L, 3, 1), ls) - 1;
  // A start more than one past the end finds nothing; init == ls still lets an empty pattern match
  // at the end.
  if (init > ls) {
    luaL_pushfail(L);
    return 1;
  }
  MatchState ms;
  prepare(&ms, L, budget_of(L), s, ls, p, lp);
  // A true fourth argument, or a pattern with no special bytes, takes the plain search.
  if (find && (lua_toboolean(L, 4) || no_specials(p, lp))) {
    const char* found = find_plain(&ms, s + init, ls - init, p, lp);
    settle(&ms);
    if (found) {
      lua_pushinteger(L, (found - s) + 1);
      lua_pushinteger(L, lua_Integer((found - s) + std::ptrdiff_t(lp)));
      return 2;
    }
  } else {
    const char* s1 = s + init;
    // A leading '^' is stripped and p_end moved with it; the loop then tries only the first start.
    const bool anchor = *p == '^';
    if (anchor) {
      p++;
      lp--;
      ms.p_end = p + lp;
    }
    do {
      reprepare(&ms);
      if (const char* end = match(&ms, s1, p)) {
        settle(&ms);
        if (!find) return push_captures(&ms, s1, end);
        lua_pushinteger(L, (s1 - s) + 1);
        lua_pushinteger(L, end - s);
        return push_captures(&ms, nullptr, nullptr) + 2;
      }
    } while (s1++ < ms.src_end && !anchor);
    settle(&ms);
  }
  luaL_pushfail(L);
  return 1;
}

int find(lua_State* L) { return find_or_match(L, true); }
int match_function(lua_State* L) { return find_or_match(L, false); }

// Lives in a userdata held as the iterator's third upvalue; the subject and pattern upvalues keep
// the bytes behind src and p alive.
struct GmatchState {
  const char* src;
  const char* p;
  const char* last_match;
  MatchState ms;
};

int gmatch_next(lua_State* L) {
  auto* gm = static_cast<GmatchState*>(lua_touserdata(L, lua_upvalueindex(3)));
  // The calling thread can change between iterations, so L is refreshed before matching.
  gm->ms.L = L;
  for (const char* src = gm->src; src <= gm->ms.src_end; src++) {
    reprepare(&gm->ms);
    const char* end = match(&gm->ms, src, gm->p);
    // An empty match ending where the last match ended is skipped, so "a*" over "ab" yields "a"
    // and then "" at the end, not "" right after "a".
    if (end && end != gm->last_match) {
      settle(&gm->ms);
      gm->src = gm->last_match = end;
      return push_captures(&gm->ms, src, end);
    }
  }
  settle(&gm->ms);
  return 0;
}

int gmatch(lua_State* L) {
  std::size_t ls = 0;
  std::size_t lp = 0;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  std::size_t init = relative_position(luaL_optinteger(L, 3, 1), ls) - 1;
  const PatternCharge* budget = budget_of(L);
  // Leaves the subject and pattern on the stack as upvalues 1 and 2; the userdata pushed next
  // becomes upvalue 3.
  lua_settop(L, 2);
  auto* gm = static_cast<GmatchState*>(lua_newuserdatauv(L, sizeof(GmatchState), 0));
  // A start past the end is moved to one beyond src_end, so the iterator's loop never runs.
  if (init > ls) init = ls + 1;
  prepare(&gm->ms, L, budget, s, ls, p, lp);
  gm->src = s + init;
  gm->p = p;
  gm->last_match = nullptr;
  lua_pushcclosure(L, &gmatch_next, 3);
  return 1;
}

void add_string_replacement(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  lua_State* L = ms->L;
  std::size_t l = 0;
  // The replacement is argument 3; when it is a number, lua_tolstring converts it in place.
  const char* news = lua_tolstring(L, 3, &l);
  const char* p = nullptr;
  while ((p = static_cast<const char*>(std::memchr(news, escape, l)))) {
    luaL_addlstring(b, news, static_cast<std::size_t>(p - news));
    p++;
    // "%%" adds one '%', "%0" adds the whole match and "%1" to "%9" add a capture (with no
    // captures, "%1" is also the whole match); any other escape raises.
    if (*p == escape) {
      luaL_addchar(b, *p);
    } else if (*p == '0') {
      luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
    } else if (std::isdigit(byte(*p))) {
      push_one_capture(ms, *p - '1', s, e);
      luaL_addvalue(b);
    } else {
      luaL_error(L, "invalid use of '%c' in replacement string", escape);
    }
    l -= static_cast<std::size_t>(p + 1 - news);
    news = p + 1;
  }
  luaL_addlstring(b, news, l);
}

// Returns whether the match was replaced. A false or nil result from a function or table keeps the
// original bytes and returns false; a string replacement always counts as a change.
bool add_value(MatchState* ms, luaL_Buffer* b, const char* s, const char* e, int replacement_type) {
  lua_State* L = ms->L;
  switch (replacement_type) {
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      const int n = push_captures(ms, s, e);
      lua_call(L, n, 1);
      break;
    }
    case LUA_TTABLE:
      push_one_capture(ms, 0, s, e);
      lua_gettable(L, 3);
      break;
    default: add_string_replacement(ms, b, s, e); return true;
  }
  if (!lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
    return false;
  }
  if (!lua_isstring(L, -1)) luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  luaL_addvalue(b);
  return true;
}

int gsub(lua_State* L) {
  std::size_t srcl = 0;
  std::size_t lp = 0;
  const char* src = luaL_checklstring(L, 1, &srcl);
  const char* p = luaL_checklstring(L, 2, &lp);
  const char* last_match = nullptr;
  const int replacement_type = lua_type(L, 3);
  // The default limit is one more than the subject length, enough for an empty match at every
  // position.
  const lua_Integer max_s = luaL_optinteger(L, 4, lua_Integer(srcl) + 1);
  const bool anchor = *p == '^';
  lua_Integer n = 0;
  bool changed = false;
  luaL_argexpected(L,
                   replacement_type == LUA_TNUMBER || replacement_type == LUA_TSTRING ||
                       replacement_type == LUA_TFUNCTION || replacement_type == LUA_TTABLE,
                   3, "string/function/table");
  MatchState ms;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  if (anchor) {
    p++;
    lp--;
  }
  prepare(&ms, L, budget_of(L), src, srcl, p, lp);
  while (n < max_s) {
    reprepare(&ms);
    const char* e = match(&ms, src, p);
    settle(&ms);
    // Uses the same empty-match rule as gmatch; when nothing matches, one subject byte is copied
    // and the scan moves on.
    if (e && e != last_match) {
      n++;
      changed = add_value(&ms, &b, src, e, replacement_type) || changed;
      src = last_match = e;
    } else if (src < ms.src_end) {
      luaL_addchar(&b, *src++);
    } else {
      break;
    }
    if (anchor) break;
  }
  // When nothing changed, the subject itself is returned and the buffer is dropped; n still counts
  // the matches.
  if (!changed) {
    lua_pushvalue(L, 1);
  } else {
    luaL_addlstring(&b, src, static_cast<std::size_t>(ms.src_end - src));
    luaL_pushresult(&b);
  }
  lua_pushinteger(L, n);
  return 2;
}

}  // namespace

// Sets the four functions into the table at the stack top, each with the PatternCharge pointer as
// its one upvalue, which budget_of reads back.
void open_bounded_patterns(lua_State* L, const PatternCharge& charge) {
  const luaL_Reg functions[] = {
      {"find", &find}, {"match", &match_function}, {"gmatch", &gmatch}, {"gsub", &gsub}, {nullptr, nullptr}};
  lua_pushlightuserdata(L, const_cast<PatternCharge*>(&charge));
  luaL_setfuncs(L, functions, 1);
}

}  // namespace tessarine
