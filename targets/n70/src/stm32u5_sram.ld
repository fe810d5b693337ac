/*
 * The updater image, linked to run from the STM32U5's SRAM (2,496 KiB, one
 * contiguous range from 0x20000000); whatever starts it has already placed it
 * there. From the bottom: the vector table, code and constants, initialised
 * data, zero-initialised data, then the heap up to 1 KiB below the top of
 * SRAM; that last KiB is the stack of main until the scheduler starts (and of
 * the interrupt handlers after). The non-volatile boot state lives at the
 * start of the backup SRAM.
 */
MEMORY
{
  SRAM (rwx)   : ORIGIN = 0x20000000, LENGTH = 2496K
  BKPSRAM (rw) : ORIGIN = 0x40036400, LENGTH = 2K
}

INCLUDE corvid_image_layout.ld

/* The heap the system is sized for; an image that leaves less does not link. */
ASSERT(__heap_end__ - __heap_start__ >= 2129384, "the heap is smaller than the system's 2,129,384 bytes")
