/* The installer's embedded payloads and init script, taken verbatim from
   the files named by TORLEN_PAYLOAD_FILE (MIPS32 little-endian, always),
   TORLEN_PAYLOAD_MIPS_FILE and TORLEN_PAYLOAD_AARCH64_FILE (each only when
   defined; otherwise that payload is empty), and the router-side scripts
   TORLEN_INIT_SCRIPT_FILE, TORLEN_SWAP_SCRIPT_FILE and
   TORLEN_INSTALL_SCRIPT_FILE (set by deploy/CMakeLists.txt).  Assembling them with .incbin costs no
   more than copying the bytes, however large the payloads.  */

#if defined(_WIN32)
        .section .rdata,"dr"
#else
        .section .rodata
#endif

        .balign 16
        .globl torlen_payload_begin
        .globl torlen_payload_end
#if defined(__ELF__)
        .hidden torlen_payload_begin
        .hidden torlen_payload_end
#endif
torlen_payload_begin:
        .incbin TORLEN_PAYLOAD_FILE
torlen_payload_end:

        .balign 16
        .globl torlen_payload_mips_begin
        .globl torlen_payload_mips_end
#if defined(__ELF__)
        .hidden torlen_payload_mips_begin
        .hidden torlen_payload_mips_end
#endif
torlen_payload_mips_begin:
#if defined(TORLEN_PAYLOAD_MIPS_FILE)
        .incbin TORLEN_PAYLOAD_MIPS_FILE
#endif
torlen_payload_mips_end:

        .balign 16
        .globl torlen_payload_aarch64_begin
        .globl torlen_payload_aarch64_end
#if defined(__ELF__)
        .hidden torlen_payload_aarch64_begin
        .hidden torlen_payload_aarch64_end
#endif
torlen_payload_aarch64_begin:
#if defined(TORLEN_PAYLOAD_AARCH64_FILE)
        .incbin TORLEN_PAYLOAD_AARCH64_FILE
#endif
torlen_payload_aarch64_end:

        .balign 16
        .globl torlen_init_script_begin
        .globl torlen_init_script_end
#if defined(__ELF__)
        .hidden torlen_init_script_begin
        .hidden torlen_init_script_end
#endif
torlen_init_script_begin:
        .incbin TORLEN_INIT_SCRIPT_FILE
torlen_init_script_end:

        .balign 16
        .globl torlen_swap_script_begin
        .globl torlen_swap_script_end
#if defined(__ELF__)
        .hidden torlen_swap_script_begin
        .hidden torlen_swap_script_end
#endif
torlen_swap_script_begin:
        .incbin TORLEN_SWAP_SCRIPT_FILE
torlen_swap_script_end:

        .balign 16
        .globl torlen_install_script_begin
        .globl torlen_install_script_end
#if defined(__ELF__)
        .hidden torlen_install_script_begin
        .hidden torlen_install_script_end
#endif
torlen_install_script_begin:
        .incbin TORLEN_INSTALL_SCRIPT_FILE
torlen_install_script_end:

#if defined(__ELF__)
        .section .note.GNU-stack,"",%progbits
#endif
