// Blocks: decoded once, found by context and offset, checked against their
// bytes once per run, dropped when the code writes into them.
#include "cpu/blocks.h"

namespace cpu {

namespace {

// What a dropped block's instructions become: the block ends at the first
// of them not yet run, and the run loop gives back the budget the rest took.
void StaleExit(Cpu& c, const Insn* i) {
    c.cur_ = i;
    c.eip = i->start;
    c.attention_ |= Cpu::STALE;
}

void Reset(CodeCache& cc) {
    cc.none.key = ~0ull;
    for (Block*& b : cc.table) b = &cc.none;
    cc.blockCount = cc.insnCount = cc.byteCount = 0;
}

void Kill(CodeCache& cc, Block* b) {
    b->live = false;
    uint64_t key = b->key;
    b->key = ~0ull;  // no link finds it either
    uint32_t slot = CodeCache::Slot(CodeCache::Salt(uint32_t(key >> KEY_CONTEXT_SHIFT) & KEY_CONTEXTS), uint32_t(key));
    if (cc.table[slot] == b) cc.table[slot] = &cc.none;
    for (uint32_t k = 0; k <= b->size; k++) b->insns[k].exec = StaleExit;
}

void Rewatch(Cpu& c, CodeCache& cc) {
    c.codeLo_ = UINTPTR_MAX;
    c.codeHi_ = 0;
    for (int k = 0; k < cc.blockCount; k++) {
        const Block& b = cc.blocks[k];
        if (!b.live || !b.watched) continue;
        uintptr_t lo = reinterpret_cast<uintptr_t>(b.host);
        if (lo < c.codeLo_) c.codeLo_ = lo;
        if (lo + b.length > c.codeHi_) c.codeHi_ = lo + b.length;
    }
    c.WatchCode();
}

bool Unchanged(const Block& b) { return std::memcmp(b.host, b.copy, b.length) == 0; }

// An instruction no block holds (its bytes span regions, or its first byte
// is not mapped), decoded afresh each time it runs.
const Insn* Scratch(Cpu& c, CodeCache& cc, uint32_t* count) {
    Insn& i = cc.scratch[0];
    bool ends;
    uint32_t length;
    DecodeInsn(c, c.eip, nullptr, i, &ends, &length);
    Insn& end = cc.scratch[1];
    end = i;
    end.exec = EndBlock;
    end.start = i.next;
    end.left = 0;
    i.left = 1;
    i.link = end.link = &cc.none;
    *count = 1;
    return &i;
}

// Where a decoded instruction ends a block, whether the block runs on
// through it instead: a near JMP or CALL to a fixed target within the
// limit, a RET to the CALL the block ran through. *to: where it goes on.
bool RunsThrough(const Insn& i, uint32_t limit, const uint32_t* returns, int calls, uint32_t* to) {
    if (i.fault != FaultKind::None) return false;
    switch (i.op) {
    case 0xE8: if (calls == MAX_CALLS) return false; [[fallthrough]];
    case 0xE9: case 0xEB: *to = i.imm; return i.imm <= limit;
    case 0xC2: case 0xC3: if (calls == 0) return false; *to = returns[calls - 1]; return *to <= limit;
    default: return false;
    }
}

}  // namespace

// Register 4 is ESP (or AH, which is left out with it); a memory operand
// may be read, never written, and never be based on ESP (16-bit forms have
// no SP).
bool KeepsStack(const Insn& i) {
    if (i.fault != FaultKind::None || (i.mem && i.espBase)) return false;
    const bool rmFree = i.mem || i.rm != ESP, regFree = i.reg != ESP;
    const uint16_t op = i.op;
    if (op < 0x40) {
        switch (op & 7) {
        case 0: case 1: return regFree && (i.mem ? (op >> 3) == 7 : i.rm != ESP);  // op E, G (CMP alone to memory)
        case 2: case 3: return regFree && rmFree;                                  // op G, E
        case 4: case 5: return true;                                               // op AL/eAX, imm
        default: return false;
        }
    }
    if (IsJcc(op)) return true;
    if (op >= 0x40 && op <= 0x4F) return (op & 7) != ESP;                      // INC, DEC r
    if ((op >= 0x91 && op <= 0x97) || (op >= 0xB0 && op <= 0xBF) || (op >= 0x1C8 && op <= 0x1CF))
        return (op & 7) != ESP;                                                // XCHG eAX, MOV r imm, BSWAP
    switch (op) {
    case 0x80: case 0x81: case 0x82: case 0x83: return i.mem ? i.reg == 7 : i.rm != ESP;  // CMP alone to memory
    case 0x84: case 0x85: case 0x8A: case 0x8B: case 0x1B6: case 0x1B7: case 0x1BE: case 0x1BF: case 0x1AF:
    case 0x69: case 0x6B:
        return regFree && rmFree;
    case 0x86: case 0x87: case 0x88: case 0x89: return !i.mem && regFree && i.rm != ESP;
    case 0x8D: return i.mem && regFree;
    case 0xC0: case 0xC1: case 0xD0: case 0xD1: case 0xD2: case 0xD3: return !i.mem && i.rm != ESP;
    case 0xF6: case 0xF7: return i.mem ? i.reg != 2 && i.reg != 3 : i.rm != ESP;  // all but NOT, NEG [m]
    case 0xFE: case 0xFF: return !i.mem && i.reg < 2 && i.rm != ESP;                // INC, DEC r
    case 0x90: case 0x98: case 0x99: case 0x9E: case 0x9F: case 0xA8: case 0xA9: case 0xE0: case 0xE1:
    case 0xE2: case 0xE3: case 0xF5: case 0xF8: case 0xF9: case 0xFC: case 0xFD:
        return true;
    default: return op >= 0x190 && op <= 0x19F && !i.mem && i.rm != ESP;  // SETcc r
    }
}

namespace {

Side& SideOf(Cpu& c, CodeCache& cc, uint32_t offset) { return cc.sides[CodeCache::Slot(c.slotSalt_, offset) % CodeCache::SIDES]; }
uint64_t PlaceOf(const Cpu& c, uint32_t offset) { return uint64_t(c.context_) << KEY_CONTEXT_SHIFT | offset; }

// Decodes the block at CS:EIP, at most max steps long. It runs on through
// direct jumps and calls and through the returns to those calls (traces
// of the code as it runs) while its code stays in one region, and in
// MAX_SPAN host bytes, so that one copy holds it.
const Insn* DecodeBlock(Cpu& c, CodeCache& cc, uint64_t max, uint32_t* count) {
    const Segment& cs = c.seg[CS];
    uint32_t start = c.eip;
    uint32_t linear = cs.base + start;
    const Cpu::Region* r = c.FindRegion(linear, 1);
    if (!r || !(r->perms & MAP_READ)) return Scratch(c, cc, count);
    if (cc.blockCount == CodeCache::BLOCKS || cc.insnCount + MAX_BLOCK + 1 > CodeCache::INSNS ||
        cc.byteCount + int(MAX_SPAN) > CodeCache::BYTES) {
        Reset(cc);
        Rewatch(c, cc);
    }
    Block& b = cc.blocks[cc.blockCount];
    b.insns = &cc.insns[cc.insnCount];
    const uint8_t* first = r->host + (linear - r->linear);
    const uint8_t *lo = first, *hi = first;
    uint8_t weight[MAX_BLOCK];  // the steps of each instruction: itself and the jumps after it it runs through
    // Whether each leaves ESP and memory alone (KeepsStack, or a deferred
    // CALL with its callee and RET); the stack bytes each deferred CALL
    // holds back, and those given back after each (its RET's).
    bool quiet[MAX_BLOCK];
    uint8_t holds[MAX_BLOCK] = {}, releases[MAX_BLOCK] = {};
    uint32_t returns[MAX_CALLS], callAt[MAX_CALLS];
    int calls = 0;
    uint32_t n = 0, steps = 0, offset = start;
    // At a RET to the CALL the block ran through: whether that CALL is
    // deferred, and then the RET is no instruction (for RET n, one to add).
    enum { KEPT, FOLDED, RELEASING };
    auto defer = [&](Insn& ret) {
        uint32_t k = callAt[calls - 1];
        Insn& call = b.insns[k];
        if (call.o32 != ret.o32) return KEPT;
        for (uint32_t j = k + 1; j < n; j++)
            if (!quiet[j]) return KEPT;
        uint8_t size = ret.o32 ? 4 : 2;
        call.exec = DeferredCall(call);
        holds[k] = size;
        if (ret.op == 0xC2) {
            ret.exec = DeferredReturn(ret);
            releases[n] = size;
            quiet[n] = false;  // ESP moves
            return RELEASING;
        }
        weight[n - 1]++;
        releases[n - 1] = uint8_t(releases[n - 1] + size);
        quiet[k] = true;
        return FOLDED;
    };
    bool ended = false;
    uint32_t limit = max < uint64_t(MAX_BLOCK) ? uint32_t(max) : uint32_t(MAX_BLOCK);
    while (steps < limit) {
        Insn& i = b.insns[n];
        bool ends;
        uint32_t length;
        if (!DecodeInsn(c, offset, r, i, &ends, &length)) {
            if (steps == 0) return Scratch(c, cc, count);
            break;  // the next instruction spans regions: a block of its own
        }
        const uint8_t* at = r->host + (cs.base + offset - r->linear);
        const uint8_t* newLo = at < lo ? at : lo;
        const uint8_t* newHi = at + length > hi ? at + length : hi;
        if (uint32_t(newHi - newLo) > MAX_SPAN) break;  // far from the rest: where the next block starts
        lo = newLo;
        hi = newHi;
        quiet[n] = KeepsStack(i);
        uint32_t to;
        if (ends && (i.op == 0xC2 || i.op == 0xC3) && RunsThrough(i, cs.limit, returns, calls, &to) &&
            steps + 1 == limit) {
            // A RET as the block's last step: the block ends with it, and
            // goes on through its link.
            i.imm2 = to;
            i.exec = ReturnInBlock(i);
            if (defer(i) != FOLDED) weight[n++] = 1;
            steps++;
            offset = to;
            ended = true;
            break;
        }
        if (ends && steps + 1 < limit && RunsThrough(i, cs.limit, returns, calls, &to)) {
            steps++;
            if (i.op == 0xE8) {
                callAt[calls] = n;
                returns[calls++] = i.next;
                i.exec = CallInBlock(i);
            } else if (i.op == 0xC2 || i.op == 0xC3) {
                i.imm2 = returns[calls - 1];
                i.exec = ReturnInBlock(i);
                bool folded = defer(i) == FOLDED;
                calls--;
                if (folded) {
                    offset = to;
                    continue;
                }
            } else if (n > 0) {  // a JMP: a step of the instruction before it
                weight[n - 1]++;
                offset = to;
                continue;
            } else {
                i.exec = JumpInBlock;
            }
            weight[n++] = 1;
            offset = to;
            continue;
        }
        // A Jcc that has mostly been taken: the block goes on at its
        // target, and leaves for the fall-through (within the limit, so
        // that leaving raises nothing the fall-through would not).
        if (!ends && IsJcc(i.op) && i.fault == FaultKind::None && steps + 1 < limit && i.imm <= cs.limit &&
            i.next <= cs.limit) {
            i.turnable = true;
            const Side& side = SideOf(c, cc, offset);
            if (side.place == PlaceOf(c, offset) && side.taken) {
                uint32_t target = i.imm;
                i.imm = i.next;
                i.inverted = true;
                i.exec = InvertedJcc(i);
                weight[n++] = 1;
                steps++;
                offset = target;
                continue;
            }
        } else if (!ends && IsJcc(i.op) && i.fault == FaultKind::None && i.imm <= cs.limit) {
            i.exec = UnturnedJcc(i);
        }
        weight[n++] = 1;
        steps++;
        offset = i.next;
        if (ends) {
            ended = true;
            break;
        }
        // The next one must follow in the same region (16-bit code wraps).
        if (i.next != i.start + length || cs.base + i.next - r->linear >= r->size) {
            ended = true;
            break;
        }
    }
    if (n == 0) return Scratch(c, cc, count);
    for (uint32_t k = 0; k + 1 < n; k++) DropFlags(b.insns[k], b.insns[k + 1]);
    for (uint32_t k = 0; k + 1 < n; k++)
        if (IsJcc(b.insns[k + 1].op) && b.insns[k + 1].fault == FaultKind::None &&
            b.insns[k + 1].exec != JccPastLimit())
            Fuse(b.insns[k], b.insns[k + 1]);
    for (uint32_t k = 0, held = 0; k < n; k++) {
        b.insns[k].deferred = uint8_t(held);
        if (holds[k]) b.insns[k].imm2 = held + holds[k];
        held = held + holds[k] - releases[k];
    }
    Insn& end = b.insns[n];
    end = b.insns[n - 1];
    end.exec = EndBlock;
    end.start = offset;
    end.left = 0;
    end.deferred = 0;  // every deferred CALL has come back
    end.link = &cc.none;
    for (uint32_t k = n, left = 0; k-- > 0;) {
        left += weight[k];
        b.insns[k].left = uint8_t(left);
        b.insns[k].link = &cc.none;
    }

    b.cut = !ended && steps < uint64_t(MAX_BLOCK) && steps == limit;
    b.key = (c.keyBase_ | start) | (b.cut ? KEY_CUT : 0);
    b.host = lo;
    b.copy = &cc.bytes[cc.byteCount];
    b.length = uint32_t(hi - lo);
    std::memcpy(b.copy, b.host, b.length);
    b.count = steps;
    b.size = n;
    b.watched = (r->perms & MAP_WRITE) != 0;
    b.live = true;
    cc.blockCount++;
    cc.insnCount += int(n + 1);
    cc.byteCount += int(b.length);
    uint32_t slot = CodeCache::Slot(c.slotSalt_, start);
    if (cc.table[slot] != &cc.none) Kill(cc, cc.table[slot]);  // its storage stays until the next reset
    cc.table[slot] = &b;
    if (b.watched) {
        uintptr_t l = reinterpret_cast<uintptr_t>(b.host);
        if (l < c.codeLo_) c.codeLo_ = l;
        if (l + b.length > c.codeHi_) c.codeHi_ = l + b.length;
        c.WatchCode();
    }
    *count = steps;
    return b.insns;
}

}  // namespace

CodeCache& Code(Cpu& c) {
    if (!c.code_) {
        c.code_ = new CodeCache;
        CodeCache& cc = *c.code_;
        Reset(cc);
        cc.run = 1;
        cc.nextContext = 0;
        cc.lastId = 0;
        for (auto& x : cc.contexts) x.id = 0;
        for (Side& x : cc.sides) x = Side{~0ull, false, 0};
    }
    return *c.code_;
}

void DropAllCode(Cpu& c) {
    if (!c.code_) return;
    Reset(*c.code_);
    Rewatch(c, *c.code_);
}

void BeginRun(Cpu& c) {
    CodeCache& cc = Code(c);
    if (cc.run == KEY_RUNS) {  // the stamps start again: no block may keep an old one
        DropAllCode(c);
        cc.run = 0;
    }
    cc.run++;
    c.SelectCode();
    c.WatchCode();
}

// Before the first run there are no blocks, and the run selects again.
void Cpu::SelectCode() {
    if (!code_) return;
    CodeCache& cc = *code_;
    const Segment& s = seg[CS];
    uint32_t id = 0;
    for (const CodeCache::Context& x : cc.contexts)
        if (x.id && x.base == s.base && x.hi == s.hi && x.big == s.big) id = x.id;
    if (!id) {
        if (cc.lastId == KEY_CONTEXTS) {  // the ids start again: no block may keep an old one
            DropAllCode(*this);
            for (auto& x : cc.contexts) x.id = 0;
            cc.lastId = 0;
        }
        CodeCache::Context& x = cc.contexts[cc.nextContext];
        cc.nextContext = (cc.nextContext + 1) % CodeCache::CONTEXTS;
        x = CodeCache::Context{s.base, s.hi, s.big, ++cc.lastId};
        id = x.id;
    }
    context_ = id;
    slotSalt_ = CodeCache::Salt(id);
    keyBase_ = uint64_t(cc.run) << KEY_RUN_SHIFT | uint64_t(id) << KEY_CONTEXT_SHIFT;
}

void Cpu::CodeWritten(uintptr_t host, uint32_t size) {
    CodeCache& cc = *code_;
    bool any = false;
    for (int k = 0; k < cc.blockCount; k++) {
        Block& b = cc.blocks[k];
        uintptr_t lo = reinterpret_cast<uintptr_t>(b.host);
        if (b.live && b.watched && host < lo + b.length && host + size > lo) {
            Kill(cc, &b);
            any = true;
        }
    }
    if (any) Rewatch(*this, cc);
}

const Insn* FindBlock(Cpu& c, uint64_t max, uint32_t* count) {
    CodeCache& cc = *c.code_;
    Block* b = cc.table[CodeCache::Slot(c.slotSalt_, c.eip)];
    if ((b->key & KEY_PLACE) == ((c.keyBase_ | c.eip) & KEY_PLACE)) {
        bool checked = ((b->key ^ c.keyBase_) & ~KEY_PLACE & ~KEY_CUT) == 0;
        if (checked || Unchanged(*b)) {
            b->key = (c.keyBase_ | c.eip) | (b->key & KEY_CUT);
            if (b->count <= max && (!b->cut || b->count == max)) {
                *count = b->count;
                return b->insns;
            }
        }
        Kill(cc, b);
        Rewatch(c, cc);
    }
    return DecodeBlock(c, cc, max, count);
}

void EndBlock(Cpu& c, const Insn* i) { GotoFixed(c, i, i->start); }

void Retrace(Cpu& c, const Insn* jcc) {
    bool often = uint32_t(jcc->stays) * 2 < uint32_t(LEAVES);
    jcc->exits = 0;
    jcc->stays = 0;
    if (!often || !(jcc->inverted || jcc->turnable)) return;
    CodeCache& cc = *c.code_;
    Side& side = SideOf(c, cc, jcc->start);
    uint64_t place = PlaceOf(c, jcc->start);
    if (side.place != place) side = Side{place, false, 0};
    bool taken = !jcc->inverted;  // the side it left to
    if (side.taken != taken) {
        if (side.flips == FLIPS) return;
        side.taken = taken;
        side.flips++;
    }
    // Its block, decoded again when next entered (a block decoded before
    // the side was learnt, too).
    for (int k = 0; k < cc.blockCount; k++) {
        Block& b = cc.blocks[k];
        if (b.live && jcc >= b.insns && jcc < b.insns + b.size) {
            Kill(cc, &b);
            Rewatch(c, cc);
            return;
        }
    }
}

Cpu::~Cpu() { delete code_; }

}  // namespace cpu
