; LOCK: plain, incremental and decremental forms, timeouts and $TEST.
; A timed LOCK sets $TEST; an untimed one leaves it as it was.
L ^A:0 W $T L +^A(1,2):1 W $T L +^A:.5 W $T L -^A(1,2),-^A W $T,!
I 0 L +^B W $T L -^B I 1 L +^B W $T L -^B W !
I 1 L +^C:0 W $T L +C,+C(1):0 W $T L -C(1),-C,-C,-^C W $T,!
; A negative timeout makes no attempt at all.
L +^D:-1 W $T L +^D:0 W $T,!
; Several names at once, locals and globals, plain LOCK releasing the others.
L (^E,^F(1),G):2 W $T L ^H(1,"x"):1 W $T L  W $T,!
; Releasing a name that is not held does nothing.
L -^NOTHELD,-NOTHELD W "ok",!
; Locks inside a transaction, and the transaction's end.
TS  L +^T:0 W $T L -^T TC  W $TL,$T,!
TS  L +^T(1):0 W $T TRO  W $TL,$T,!
; Indirect arguments.
S N="^I(5)" L +@N:0 W $T L -@N S N="+^I(6):0" L @N W $T L  W !
; A timed LOCK in a called level sets the caller's $TEST.
X "I 0" W $T X "L +^J:1" W $T L  W !
; A structured system variable cannot be locked: refused when the line is
; compiled, or when the name comes through indirection.
L +^$JOB(1)
S N="^$JOB(1)" L +@N:0
S N="^(1)" L +@N:0
W "end",!
