; The TCP device: a listening device and a client device in one job.
S $ET="U 0 W $EC,"" "",$ZE,! S $EC="""""
; A free port: listen on random ports below the ephemeral range until one opens.
F i=1:1:100 S p=10000+$R(22000) O "|TCP|:"_p:"T":1 Q:$T
S s="|TCP|:"_p,c="|TCP|127.0.0.1:"_p
; The client writes a line; the server accepts it and reads it.
O c:"T" U c W "hi",! U s:(/ACCEPT:/ATO=2) R x:2 U 0 W x,$T,!
; And the answer goes back; $KEY is the line end that ended the READ.
U s W "ho",! U c R y:2 S k=$KEY U 0 W y," ",$L(k)," ",$T,!
; Binary mode with a terminator; READ x#n leaves the rest.
U c:("B":";") U s W "ABCDE;fg;" U c R a#3,b,d:2 S k=$KEY U 0 W a,"/",b,"/",d,"/",k,!
; The client closes: the server's READ ends with what came, with no error,
; and the server listens again.
U c W "par" C c U s R z:2 U 0 W "[",z,"] ",$EC="",!
; ACCEPT with ATO and no client: $TEST 0.
U s:(/ACCEPT:/ATO=1) S t=$T U 0 W "accept ",t,!
; A device opened with R alone refuses WRITE.
O c:"R" U c W "x"
U 0 C c
; A port above 65535 and a name without a port do not open.
O "|TCP|127.0.0.1:99999"::1 W $T,! O "|TCP|127.0.0.1"::1 W $T,!
; A name with a NUL byte is refused.
O "|TCP|127.0.0.1"_$C(0)_":80"
C s W "done",!
