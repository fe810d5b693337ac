/*
 * Reset path of the RAM image: stack at the top of SRAM, the MCU's system
 * initialisation, data and zero-initialised sections, static constructors, main.
 */
#include <stdint.h>

extern "C" {
extern uint32_t _estack[];
extern uint32_t _sidata[];
extern uint32_t _sdata[];
extern uint32_t _edata[];
extern uint32_t _sbss[];
extern uint32_t _ebss[];

void SystemInit(void);
void __libc_init_array(void);
int main(void);

void Reset_Handler(void);
void corvid_reset_continue(void);
}

extern "C" __attribute__((noreturn)) void corvid_reset_continue(void) {
    SystemInit();
    // In this RAM-linked image source and destination coincide; the copy is kept
    // so the same start-up serves an image linked elsewhere.
    for(uint32_t *source = _sidata, *destination = _sdata; destination < _edata;) {
        *destination++ = *source++;
    }
    for(uint32_t* destination = _sbss; destination < _ebss;) {
        *destination++ = 0;
    }
    __libc_init_array();
    main();
    for(;;) {
    }
}

extern "C" __attribute__((naked, noreturn)) void Reset_Handler(void) {
    __asm volatile("ldr r0, =_estack     \n"
                   "mov sp, r0           \n"
                   "b corvid_reset_continue\n");
}
