# USB ids of the supported products: settings of the build, read by the
# profiler, the device plug-ins and the udev rules.
set(SUITE_USB_VENDOR_ID    "0xF1D0" CACHE STRING "USB vendor id of the supported devices")
set(SUITE_PID_LARK         "0x0101" CACHE STRING "USB product id: gameboard")
set(SUITE_PID_WREN         "0x0102" CACHE STRING "USB product id: keyboard, first")
set(SUITE_PID_HERON        "0x0103" CACHE STRING "USB product id: keyboard")
set(SUITE_PID_WREN_SECOND  "0x0104" CACHE STRING "USB product id: keyboard, second")
set(SUITE_PID_VIREO        "0x0105" CACHE STRING "USB product id: colour LCD keyboard")
set(SUITE_PID_TERN         "0x0106" CACHE STRING "USB product id: keyboard")
set(SUITE_PID_FINCH        "0x0107" CACHE STRING "USB product id: keyboard with flash, first")
set(SUITE_PID_FINCH_SECOND "0x0108" CACHE STRING "USB product id: keyboard with flash, second")
set(SUITE_PID_KEYBOARD_A   "0x0109" CACHE STRING "USB product id: further keyboard A")
set(SUITE_PID_KEYBOARD_B   "0x010A" CACHE STRING "USB product id: further keyboard B")
set(SUITE_PID_KEYBOARD_C   "0x010B" CACHE STRING "USB product id: further keyboard C")
set(SUITE_PID_KEYBOARD_D   "0x010C" CACHE STRING "USB product id: further keyboard D")
set(SUITE_PID_EGRET        "0x010D" CACHE STRING "USB product id: speakers")
# LCD products that only the device agent knows: it starts Vistrel for them,
# though no plug-in of the suite drives them.
set(SUITE_PID_LCD_FURTHER_A "0x010E" CACHE STRING "USB product id: further LCD product A")
set(SUITE_PID_LCD_FURTHER_B "0x010F" CACHE STRING "USB product id: further LCD product B")

# "EDM/ProductIds.h" for every target that links suite_device_ids.
configure_file("${CMAKE_CURRENT_LIST_DIR}/ProductIds.h.in"
               "${CMAKE_BINARY_DIR}/generated/EDM/ProductIds.h" @ONLY)
add_library(suite_device_ids INTERFACE)
target_include_directories(suite_device_ids INTERFACE "${CMAKE_BINARY_DIR}/generated")

# udev rules that give the user at the seat the maker's hidraw nodes and the
# colour LCD keyboard's USB device (its LCD is driven over bulk transfers).
function(suite_udev_hex variable value)
  string(REGEX REPLACE "^0[xX]" "" digits "${value}")
  string(TOLOWER "${digits}" digits)
  string(LENGTH "${digits}" length)
  while(length LESS 4)
    string(PREPEND digits "0")
    string(LENGTH "${digits}" length)
  endwhile()
  set(${variable} "${digits}" PARENT_SCOPE)
endfunction()
suite_udev_hex(SUITE_UDEV_VENDOR "${SUITE_USB_VENDOR_ID}")
suite_udev_hex(SUITE_UDEV_VIREO "${SUITE_PID_VIREO}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/70-quorvant-devices.rules.in"
               "${CMAKE_BINARY_DIR}/lib/udev/rules.d/70-quorvant-devices.rules" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/lib/udev/rules.d/70-quorvant-devices.rules"
        DESTINATION "lib/udev/rules.d")
