; ZPRINT, argumentless WRITE, KVALUE and KSUBSCRIPTS, HANG, ZTRAP, $REFERENCE.
S R="ZP" K ^ROUTINE(R)
S ^ROUTINE(R,1)="ZP ; lines to print",^ROUTINE(R,2)="A W 1",^ROUTINE(R,3)=" W 2",^ROUTINE(R,4)="B W 3",^ROUTINE(R,5)=" Q",^ROUTINE(R)=5
; ZPRINT with no current routine prints nothing.
ZP
ZP ^ZP
W "--",!
ZP A^ZP W "--",! ZP A+1^ZP W "--",! ZP +4^ZP W "--",!
ZP A^ZP:B W "--",! ZP B^ZP:A W "--",! ZP A^ZP:+3 W "--",! ZP A^ZP:NONE W "--",! ZP a^ZP W "--",!
ZP ^NOSUCHROUTINE W "--",!
; ZPRINT leaves the naked indicator as it was.
S ^NK(1,2)=12,^NK(1,3)=13 W ^NK(1,2) ZP A^ZP W ^(3),!
; Argumentless WRITE lists every local node.
K  S A=1,A(1)="x",A(1,"y")="say ""hi""",B(-2.5)=3,C=""
W
; KVALUE removes a node's value, KSUBSCRIPTS its descendants.
KV A W $D(A),$D(A(1)) KS A W $D(A) KV B(-2.5) W $D(B),!
S ^K=1,^K(1)=2 KV ^K W $D(^K) S ^K=1 KS ^K W $D(^K),!
; HANG waits at least its time.
S T=$ZH H .3 W $ZH-T'<.29 H 0 H -1 W " ok",!
; ZTRAP raises an error of its own name.
ZTRAP "ABC"
ZTRAP
S $ET="W $EC,"" "",$ZE,! S $EC=""""" ZT "MINE"
S $ET=""
; $REFERENCE is the last global reference; NEW $REFERENCE keeps the caller's.
S X=$D(^NK(1,2)) W $R," " S $R="^NK(1,3)" W ^(2)," " X "N $R S X=$G(^ZZ(5)) W $R,"" """ W $R,!
W $NA(^NK(1,"a",2)),"|",$QL("X(1,2,""c"")"),"|",$QS("X(1,2,""c"")",3),"|",$QS("X(1)",0),"|",$ZQUOTE("a""b"),"|",$ZQUOTE(1.50),!
W "end",!
