; $VIEW("DEV"): device internals, each handed to its device kind.
S $ET="U 0 W $EC,! S $EC="""""
; The file position of the current device, and of a named one.
S f="|FILE|pos.txt" O f:"WN"::"PX1" U f W "abcdef" S a=$V("DEV",8) U f:(/POS=2) S b=$V("DEV",8) U 0 W a," ",b," ",$V("dev",8,f),!
; The mnemonic space given to OPEN, then to USE.
W "[",$V("DEV",9,f),"]" U f::"QZ9" U 0 W "[",$V("DEV",9,f),"]" O "|FILE|m.txt":"WN" W "[",$V("DEV",9,"|FILE|m.txt"),"]",!
; A name that no open device has.
W $V("DEV",9,"|FILE|none.txt"),!
W $V("DEV",8,"|FILE|none.txt"),!
; The principal device has no file position; the TCP ones refuse a file device.
W $V("DEV",8),!
U f W $V("DEV",1),!
U f W $V("DEV",2),!
W $V("DEV",2,f),!
; The peer of a TCP device that is not open: empty.
W "[",$V("DEV",3,"|TCP|127.0.0.1:1"),"][",$V("DEV",4,"|TCP|127.0.0.1:1"),"]",!
; The serial-port ones refuse every other kind of current device.
W $V("DEV",5,1),!
W $V("DEV",5,1,0),!
W $V("DEV",6,1),!
W $V("DEV",7),!
; Principal-device information: empty.
W "[",$V("DEV",10),"]",!
C f,"|FILE|m.txt"
; Numbers outside the table and wrong argument counts.
W $V("DEV",0),!
W $V("DEV",11),!
W $V("DEV",1,f,1),!
W $V("DEV",3),!
W $V("DEV",5),!
W $V("DEV",5,1,2,3),!
W $V("DEV",7,1),!
W $V("DEV",9),!
W $V("DEV",10,1),!
W $V("DEV"),!
W $V("DEVICE",1),!
W "end",!
