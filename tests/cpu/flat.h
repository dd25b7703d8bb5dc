// A flat test machine: one 64 KB region at linear 0 and code, data and
// stack descriptors over it, 16- or 32-bit.
#pragma once

#include <cstring>
#include <vector>

#include "cpu/cpu.h"

namespace cputest {

const uint16_t CODE_SEL = 0x0F;   // LDT 1, RPL 3
const uint16_t DATA_SEL = 0x17;   // LDT 2
const uint16_t STACK_SEL = 0x1F;  // LDT 3
const uint32_t MEM_SIZE = 0x10000;

struct Flat {
    std::vector<uint8_t> mem = std::vector<uint8_t>(MEM_SIZE, 0);
    cpu::Descriptor ldt[8] = {};
    cpu::Cpu c;

    explicit Flat(bool big, uint32_t limit = 0xFFFF) {
        ldt[1] = cpu::Descriptor::Make(0, limit, 0xFB, big);
        ldt[2] = cpu::Descriptor::Make(0, limit, 0xF3, big);
        ldt[3] = cpu::Descriptor::Make(0, limit, 0xF3, big);
        c.SetLdt(ldt, 8);
        c.Map(0, MEM_SIZE, mem.data(), cpu::MAP_READ | cpu::MAP_WRITE);
        Reload();
    }
    void Reload() {
        c.LoadSegment(cpu::CS, CODE_SEL);
        c.LoadSegment(cpu::SS, STACK_SEL);
        for (cpu::SegReg s : {cpu::DS, cpu::ES, cpu::FS, cpu::GS}) c.LoadSegment(s, DATA_SEL);
    }
    void Code(uint32_t at, std::vector<uint8_t> bytes) {
        std::memcpy(&mem[at], bytes.data(), bytes.size());
        c.eip = at;
    }
};

}  // namespace cputest
