/* The desktop module (libvexo_desktop.so of this build) as read-only data of the executable: a start without
   windows never touches these pages, and the module always travels with the program it matches.
   VEXO_DESKTOP_MODULE_FILE is the module's path, a quoted string. */
        .section .rodata.vexo_desktop_module, "a", @progbits
        .balign 64
        .globl vexo_desktop_module_image_begin
        .type vexo_desktop_module_image_begin, @object
vexo_desktop_module_image_begin:
        .incbin VEXO_DESKTOP_MODULE_FILE
        .globl vexo_desktop_module_image_end
        .type vexo_desktop_module_image_end, @object
vexo_desktop_module_image_end:
        .size vexo_desktop_module_image_begin, vexo_desktop_module_image_end - vexo_desktop_module_image_begin

        .section .note.GNU-stack, "", @progbits
