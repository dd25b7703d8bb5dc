; The reference expansion routine: expands one chunk into a 4,096-byte block.
;
; Entry: DS:ESI the chunk, ECX its length, ES:EDI the 4,096-byte output.
; A chunk of 4,096 bytes is stored as is; one of 4 to 4,095 bytes is an LZ77
; stream: 32-bit big-endian words of flag bits, loaded whenever the bits run
; out, interleaved with literal and offset bytes in the order they are read.
;
;   0 byte                      literal
;   10 gamma(hi+1) byte lo ...  match, offset ((hi << 8) | lo) + 1,
;      gamma(len-1)             length len (2 or more)
;   11 gamma(len)               match at the last offset, length len
;
; gamma(n) is an interlaced Elias gamma code: per bit of n below its top bit
; a 0 then the bit, then a closing 1. The block ends after 4,096 bytes.
; Anything shorter than 4 bytes, or a stream that runs past its end, leaves
; the rest of the block zero. No write leaves the 4,096 bytes, no read leaves
; the 4,096 bytes before them or the input.
;
; The work area (WORK) holds the end of the input.

        bits 32

WORK    equ 0xF3F3F301

routine:
        pushad
        cld
        cmp ecx, 4
        lea edx, [edi+4096]             ; end of the output
        jb fill
        cmp ecx, 4096
        jae .stored
        lea eax, [esi+ecx]
        mov [WORK], eax
        xor ebx, ebx                    ; no bits yet
        mov ebp, 1                      ; last offset

.next:  cmp edi, edx
        jae done
        cmp esi, [WORK]
        ja fill                        ; ran past the input
        call getbit
        jc .match
        movsb                           ; literal
        jmp .next

.match: call getbit
        jc .repeat
        call gamma                      ; hi + 1
        dec ecx
        shl ecx, 8
        mov cl, [esi]
        inc esi
        and ecx, 0xFFF
        inc ecx
        mov ebp, ecx
        call gamma                      ; len - 1
        inc ecx
        jmp .copy
.repeat:
        call gamma                      ; len

.copy:  mov eax, edx                    ; at most the rest of the block
        sub eax, edi
        cmp ecx, eax
        jbe .inside
        mov ecx, eax
.inside:
        push esi
        mov esi, edi
        sub esi, ebp
        rep movsb
        pop esi
        jmp .next

.stored:
        mov ecx, 1024
        rep movsd
        jmp done

; gamma: ECX = the next gamma code; stops growing at 0x2000.
gamma:  mov ecx, 1
.more:  call getbit
        jc .end
        call getbit
        adc ecx, ecx
        cmp ecx, 0x2000
        jb .more
.end:   ret

; getbit: CF = the next flag bit. EBX holds the bits left, then a marker 1.
getbit: add ebx, ebx
        jnz .have
        mov eax, [esi]
        add esi, 4
        call helper
        bswap eax
        stc
        adc eax, eax
        mov ebx, eax
.have:  ret

fill:  mov ecx, edx
        sub ecx, edi
        xor eax, eax
        rep stosb
done:  popad
        ret

        times 1024 - ($ - routine) int3

; The driver's byte-order helper, outside the routine's 1,024 bytes.
        times 64 int3
helper: ret
