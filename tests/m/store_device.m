; The STORE device on a global: WRITE ! moves to the next node, READ gives one node a line.
S $ET="S z=$ZEOF U 0 W ""trap "",$EC,"" zeof "",z,! S $EC="""""
K ^X O "|STORE|^X(0)" U "|STORE|^X(0)" W "a",!,"b",! C "|STORE|^X(0)" W ^X(1),^X(2),!
W $D(^X(0)),$D(^X(3)),"[",^X(3),"]",!
; Opened with MODE R: a, then b, then the empty last node ends the data (ENDOFFILE, $ZEOF 1).
O "|STORE|^X(0)":"R" U "|STORE|^X(0)" R a,b S k=$KEY,zb=$ZB,x=$X U 0 W a,b," key ",$L(k)," zb ",zb," x ",x,!
U "|STORE|^X(0)" R c U 0 W "not reached",!
; With TrapOnEof off the READ at the end gives "" and $ZEOF 1; the next READ clears and sets it again.
S %=$VIEW("PROC",5,0) U "|STORE|^X(0)" R c S z=$ZEOF R d S z2=$ZEOF U 0 W "[",c,"] ",z,"[",d,"] ",z2,! S %=$VIEW("PROC",5,1)
; USE with R goes back to the name's own node (emptied by the OPEN for writing): an empty line first.
U "|STORE|^X(0)":"R" R a,b,c S z=$ZEOF U 0 W "[",a,"][",b,"][",c,"] ",z,! C "|STORE|^X(0)"
; Opened on ^X("") with no nodes, the first line lands in ^X(1).
K ^X O "|STORE|^X("""")" U "|STORE|^X("""")" W "first",! C "|STORE|^X("""")" W ^X(1),!
; Opening for writing empties a non-empty node at the name's subscript; later nodes stay.
K ^X S ^X(0)="old",^X(1)="keep",^X(2)="two" O "|STORE|^X(0)" C "|STORE|^X(0)" W $D(^X(0)),"[",^X(0),"] ",^X(1)," ",^X(2),!
; Writes append to the nodes they reach.
O "|STORE|^X(0)" U "|STORE|^X(0)" W "+",! C "|STORE|^X(0)" W ^X(1)," ",^X(2),!
; A store one level down, the subscripts before the last fixing the level.
K ^Y O "|STORE|^Y(""rep"",7,0)" U "|STORE|^Y(""rep"",7,0)" W "x",!,"y" C "|STORE|^Y(""rep"",7,0)" W ^Y("rep",7,1),^Y("rep",7,2)," ",$D(^Y("rep",7,3)),!
; An extended reference reaches the same global.
K ^Z O "|STORE|^|""%SYS""|Z(0)" U "|STORE|^|""%SYS""|Z(0)" W "ext" C "|STORE|^|""%SYS""|Z(0)" W ^Z(1),!
; READ x#n on a node holding abcdef: ab, cd, ef, then the next node.
K ^X S ^X(1)="abcdef",^X(2)="g" O "|STORE|^X(0)":"R" U "|STORE|^X(0)" R a#2,b#2,c#2,d#2 U 0 W a," ",b," ",c," ",d,! C "|STORE|^X(0)"
; An empty node between two lines reads as an empty line.
K ^X S ^X(1)="one",^X(2)="",^X(3)="three" O "|STORE|^X(0)":"R" U "|STORE|^X(0)" R a,b,c U 0 W a,"[",b,"]",c,! C "|STORE|^X(0)"
; A node holding line feeds reads as several lines, $KEY CR LF or LF.
K ^X S ^X(1)="p"_$C(13,10)_"q"_$C(10)_"r" O "|STORE|^X(0)":"R" U "|STORE|^X(0)" R a S k1=$KEY R b S k2=$KEY R c S k3=$KEY U 0 W a,b,c," ",$L(k1),$L(k2),$L(k3),! C "|STORE|^X(0)"
; A READ with a timeout leaves $TEST as it was.
K ^X S ^X(1)="t",^X(2)="u" O "|STORE|^X(0)":"R" I 1 U "|STORE|^X(0)" R a:1 S t1=$T U 0
I 0
U "|STORE|^X(0)" R b:0 S t2=$T U 0 W a," ",t1," ",b," ",t2,! C "|STORE|^X(0)"
; READ while writing and WRITE while reading raise READ and WRITE.
O "|STORE|^X(0)" U "|STORE|^X(0)" R a
U "|STORE|^X(0)":"R" W "x"
U "|STORE|^X(0)" W !
U "|STORE|^X(0)" W *65
U "|STORE|^X(0)" W ?3
U "|STORE|^X(0)" W #
U "|STORE|^X(0)":"W" R *a
C "|STORE|^X(0)"
; $KEY can be set; CLOSE forgets it.
O "|STORE|^X(0)" U "|STORE|^X(0)" S $KEY="kk" S k=$KEY U 0 W k,! C "|STORE|^X(0)"
