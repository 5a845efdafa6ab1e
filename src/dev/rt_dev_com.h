// rt_dev_com.h - the serial-port device: a "|COM|n" name opens serial port n.
//
// Names. "|COM|" and the port number 1 to 9999 written without leading
// zeros: |COM|3 is a port, |COM|03, |COM|0, |COM|3X and |COM|12345 are not.
// Port n is the terminal device named by the environment variable
// ORVEXLET_COMn when it is set and not empty, else /dev/ttyS(n-1). A name
// that is not a port, and a port that cannot be opened (missing, not a
// terminal, in use by another open), leave the device unopened: a timed OPEN
// sets $TEST 0.
//
// OPEN name:(MODE:TERM:keywords):timeout. MODE letters, in either case: B
// binary (the default), T text, R and W (with either one present, reading
// is allowed exactly with R and writing exactly with W; with neither, both).
// TERM is the terminator of binary-mode READs, taken only when the mode is
// binary after this command's letters; an empty TERM means none. The line
// settings (keywords only, each checked before any reaches the port):
//   BAUD 110..256000, BYTESIZE 5..8, PARITY 0..4 (none, odd, even, mark,
//   space), STOPBITS 1, 1.5 or 2, PARITYCHECK, CTS, OUTX, INX (truth
//   values), DTR and RTS 0..3 (off, on, handshake, left alone), XONCHAR and
//   XOFFCHAR (the first byte of a non-empty text); accepted and checked but
//   without effect on this system: DSR, DSRS, TXC, ABORTONERROR, NULL (truth
//   values), XONLIM and XOFFLIM 0..65535, EVTCHAR (non-empty), ERRORCHAR,
//   EOFCHAR, BUFSIZE 1..32768.
// A refused value raises 38 DEVPARAM; at OPEN the port is closed again and
// no device is left behind, so the OPEN can be repeated with good values.
// USE takes the same parameters and changes only what it names.
//
// READ ends at the terminator (binary mode; dropped from the data, becomes
// $KEY), at LF (text mode; a CR before it is dropped too and $KEY is CR LF;
// a LF arriving first is data), at #n bytes ($KEY unchanged) or at the
// time-out ($KEY "", $TEST 0); Ctrl-Break ends a waiting READ. A port that
// fails or hangs up raises READ. WRITE sends bytes unchanged; WRITE ! is CR
// LF in text mode and LF in binary mode, WRITE ?n n blanks (n 1 to 32768),
// WRITE *n the low 8 bits of n; a port that refuses the bytes, or does not
// take them within 6 seconds plus 30 ms a byte, raises WRITE. WRITE # drops
// the bytes waiting in both directions and resets the event mask. No $X,
// $Y or $ZEOF; $ZA is the event mask, $ZB the line errors seen since the
// last $ZB (1 overflow of the input queue, 2 overrun, 4 parity, 8 framing,
// 16 break).
//
// Job thread only.
#pragma once

#include <cstdint>

#include "dev/rt_dev.h"
#include "platform/serial.h"

namespace orx {

DeviceRecord* OpenComDevice(const ORXValue* name, const DeviceParams* pairs, uint32_t count);

// $VIEW("DEV",5,mask[,timeout]): waits on the current device, a serial
// port, for the port events of the mask (timeout null: no time limit); the
// events that occurred, 0 on time-out or for mask 0. The mask becomes the
// port's event mask ($ZA). Events: 1 input waiting, 4 output sent, 8 CTS
// changed, 16 DSR changed, 32 carrier changed, 64 break, 128 line error,
// 256 ring changed (2 and the rest are never reported here).
const ORXValue* ComWaitEvent(const ORXValue* mask, const ORXValue* timeout);
// $VIEW("DEV",6,code): applies an escape function to the current serial
// port (1 XOFF, 2 XON, 3/4 raise/drop RTS, 5/6 raise/drop DTR, 7 reset, 8/9
// start/end a break); the empty string.
const ORXValue* ComEscapeFunction(const ORXValue* code);
// $VIEW("DEV",7): the modem status bits of the current serial port (16
// CTS, 32 DSR, 64 ring, 128 carrier); 0 for a port without modem lines.
const ORXValue* ComModemStatus();
// Each of the three raises FUNCTION when the current device is not a serial
// port.

// The port operations that OPENs from now on use; null restores the
// system's. An open device keeps the operations it was opened with.
void SetComSerialOps(const platform::SerialOps* ops);

}  // namespace orx
