; The STORE device: EOL 0, binary mode with TERM, long lines, WRITE *, ?n and #, READ *.
S $ET="S z=$ZEOF U 0 W ""trap "",$EC,"" zeof "",z,! S $EC="""""
; EOL 0 in text mode: ab CR LF cd in one node; READ gives ab with $KEY CR LF, then cd.
K ^X O "|STORE|^X(0)":("W":"":0) U "|STORE|^X(0)" W "ab",!,"cd" C "|STORE|^X(0)"
W $D(^X(2)),$L(^X(1))," ",$TR(^X(1),$C(13,10),"^~"),!
O "|STORE|^X(0)":("R":"":0) U "|STORE|^X(0)" R a S k=$KEY R b S k2=$KEY U 0 W a," ",$L(k)," ",b," ",$L(k2),!
U "|STORE|^X(0)" R c U 0 W "not reached",!
C "|STORE|^X(0)"
; The keyword forms, in lower case: eol=0 and mode.
K ^X O "|STORE|^X(0)":(/eol=0:/mode="W") U "|STORE|^X(0)" W "k1",!,"k2" C "|STORE|^X(0)" W $D(^X(2)),$TR(^X(1),$C(13,10),"^~"),!
; Stream reads cross node boundaries: a line runs on into the next node.
K ^X S ^X(1)="ab",^X(2)="c"_$C(10)_"de",^X(3)="f" O "|STORE|^X(0)":("R"::0) U "|STORE|^X(0)" R a,b U 0 W a," ",b,! C "|STORE|^X(0)"
; Binary mode with the terminator |: nodes ab|c and d| read ab, then cd, $KEY | each time.
K ^X S ^X(1)="ab|c",^X(2)="d|" O "|STORE|^X(0)":("RB":"|") U "|STORE|^X(0)" R a S k=$KEY R b S k2=$KEY U 0 W a," ",k," ",b," ",k2,!
U "|STORE|^X(0)" R c U 0 W "not reached",!
C "|STORE|^X(0)"
; A terminator of two bytes, also across nodes.
K ^X S ^X(1)="x::y:",^X(2)=":z" O "|STORE|^X(0)":("RB":"::") U "|STORE|^X(0)" R a,b S k=$KEY U 0 W a," ",b," ",k,! C "|STORE|^X(0)"
; A terminator found after a false start: ab in xaab ends the READ after xa.
K ^X S ^X(1)="xaabc" O "|STORE|^X(0)":("RB":"ab") U "|STORE|^X(0)" R a S k=$KEY R b U 0 W a," ",k," ",b,! C "|STORE|^X(0)"
; Binary mode without a terminator reads everything up to the length; TERM in text mode is ignored.
K ^X S ^X(1)="12",^X(2)="345" O "|STORE|^X(0)":("RT":"3") U "|STORE|^X(0)":"B" R a#4,b U 0 W a," ",b,! C "|STORE|^X(0)"
; Binary mode writes: WRITE ! is LF in the same node.
K ^X O "|STORE|^X(0)":"B" U "|STORE|^X(0)" W "a",!,"b" C "|STORE|^X(0)" W $L(^X(1)),$A(^X(1),2),$D(^X(2)),!
; Two writes of 20,000 bytes fill the node to 32,767 and spill 7,233 into the next one.
K ^X O "|STORE|^X(0)" U "|STORE|^X(0)" W $J("",20000),$TR($J("",20000)," ","y") C "|STORE|^X(0)" W $L(^X(1))," ",$L(^X(2))," ",$E(^X(2),1,3),!
; WRITE *255 and WRITE *-1 both store the byte 255; WRITE *65 A.
K ^X O "|STORE|^X(0)" U "|STORE|^X(0)" W *255,*-1,*65 C "|STORE|^X(0)" W $L(^X(1))," ",$A(^X(1),1)," ",$A(^X(1),2)," ",$E(^X(1),3),!
; A full node: WRITE * moves on first.
K ^X O "|STORE|^X(0)" U "|STORE|^X(0)" W $J("",32767),*66 C "|STORE|^X(0)" W $L(^X(1))," ",^X(2),!
; WRITE ?10 after three bytes: 7 blanks in text mode, 10 in binary mode; a column already passed writes none.
K ^X O "|STORE|^X(0)" U "|STORE|^X(0)" W "abc",?10,"|",?5,"|",!,?2,"|" U "|STORE|^X(0)":"B" W "abc",?10,"|" C "|STORE|^X(0)"
W "[",^X(1),"] [",^X(2),"]",!
; WRITE # starts a new node without writing.
K ^X O "|STORE|^X(0)" U "|STORE|^X(0)" W "p",#,"q",# C "|STORE|^X(0)" W ^X(1)," ",^X(2)," ",$D(^X(3)),!
; READ * takes bytes one by one across nodes, whatever the mode; -1 and $ZEOF at the end.
S %=$VIEW("PROC",5,0)
K ^X S ^X(1)="A",^X(2)="",^X(3)="BC" O "|STORE|^X(0)":"R" U "|STORE|^X(0)" F i=1:1:5 R *c(i) S z(i)=$ZEOF
U 0 W c(1)," ",c(2)," ",c(3)," ",c(4)," ",z(4)," ",c(5),! C "|STORE|^X(0)"
S %=$VIEW("PROC",5,1)
; Reading part of a node and then writing: the node is cut where reading stopped.
K ^X S ^X(1)="abcdef",^X(2)="next" O "|STORE|^X(0)":"R" U "|STORE|^X(0)" R a#2 U "|STORE|^X(0)":"W" W "XY",! C "|STORE|^X(0)"
W a," ",^X(1)," ",^X(2),!
; Switching back to text mode resets the column: ?4 after binary writes.
K ^X O "|STORE|^X(0)":"B" U "|STORE|^X(0)" W "123456" U "|STORE|^X(0)":"T" W ?4,"|" C "|STORE|^X(0)" W "[",^X(1),"]",!
