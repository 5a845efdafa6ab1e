; LOCK when the lock area is full.
S R="LKA" K ^ROUTINE(R)
S ^ROUTINE(R,1)="LKA ; lock area"
S ^ROUTINE(R,2)="FILL N $ET S $ET=""S E=$ZE,$EC="""""""" Q"" F I=1:1:12000 L +A(I)"
S ^ROUTINE(R,3)=" Q"
S ^ROUTINE(R)=3
W $VIEW("ROU","c",R),!
; An untimed LOCK that only the job's own entries keep out can never be
; granted: it ends with STORE, naming the reference, instead of waiting.
D FILL^LKA
W E["<STORE>",E[("*A("_I_")"),I>1000,!
; The names locked before stay locked, so the area stays full: a timed LOCK
; of a new name waits out its time, a raise of a held name needs no room.
L +B:0 W $T L +A(1):0 W $T,!
; A plain LOCK gives up the job's names first and so finds room, and the
; area has room again afterwards.
L B:0 W $T L +C:0 W $T,!
; The same with the area full of names locked one by one in direct mode.
L  F I=1:1:12000 L +A(I):0 Q:'$T
W I>1000 L  L +D W " ok",!
