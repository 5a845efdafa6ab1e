; An echo server: listens on a free port (written to port.txt for the client),
; takes one client and sends every line it reads back, until the line QUIT.
; Prints how many lines it served.
S $ET="U 0 W ""error "",$EC,"" "",$ZE,! H"
F i=1:1:100 S p=10000+$R(22000) O "|TCP|:"_p:"T":1 Q:$T
I '$T U 0 W "no free port",! H
S s="|TCP|:"_p,f="|FILE|port.txt"
O f:("WN") U f W p,! C f
U s:(/ACCEPT:/ATO=30) I '$T U 0 W "no client came",! H
F n=0:1 U s R x:30 Q:'$T  Q:x="QUIT"  W x,!
C s U 0 W "served ",n,!
