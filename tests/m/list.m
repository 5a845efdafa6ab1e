; $LIST values: SET $LIST builds them, $LISTGET and $LISTLENGTH read them.
; $ZQUOTE shows the bytes of a list as an M literal.
K X S $LI(X,3)="c" W $LL(X)," ",$LG(X,1,"none")," ",$LG(X,2)," ",$LG(X,3)," ",$ZQUOTE(X),!
S $LI(X,1)="a",$LI(X,2)=2 W $LL(X)," ",$LG(X),$LG(X,2),$LG(X,3)," ",$ZQUOTE(X),!
S $LI(X,-1)="z" W $LL(X)," ",$LG(X,-1)," ",$ZQUOTE(X),!
S $LI(X,5)="e" W $LL(X)," ",$LG(X,4,"gap")," ",$LG(X,5)," ",$LG(X,6,"end")," [",$LG(X,0),"]",!
; Numbers keep their kind: integers and decimals read back as numbers.
K N S $LI(N,1)=0,$LI(N,2)=255,$LI(N,3)=256,$LI(N,4)=-1,$LI(N,5)=-129,$LI(N,6)=2147483647,$LI(N,7)=-2147483648
K M S $LI(M,1)=0,$LI(M,2)=100,$LI(M,3)=256,$LI(M,4)=513,$LI(M,5)="" W $ZQUOTE(M),!
F I=1:1:$LL(N) W $LG(N,I)," "
W !
K D S $LI(D,1)=1.5,$LI(D,2)=.1,$LI(D,3)=-.5,$LI(D,4)=3.0,$LI(D,5)=1E20,$LI(D,6)=12345.678
F I=1:1:$LL(D) W $LG(D,I)," "
W !
; The first element set on a non-empty list is written as a string.
K A,B S $LI(A,1)=5,$LI(B,1)="5" W $ZQUOTE(A)," ",$ZQUOTE(B)," ",A=B
S $LI(A,1)=5 W " ",$ZQUOTE(A)," ",A=B,!
; A long string element takes the long header.
S L="" F I=1:1:26 S L=L_"abcdefghij"
K S S $LI(S,2)=L W $LL(S)," ",$LG(S,2)=L," ",$LG(S,1,"u"),!
; Replacing a range with the bytes of another list.
K P,Q S $LI(P,1)="p",$LI(Q,4)=4,$LI(Q,1)=1,$LI(Q,2)=2,$LI(Q,3)=3
S $LI(Q,2,3)=P W $LL(Q)," ",$LG(Q,1),$LG(Q,2),$LG(Q,3),!
S $LI(Q,2,1)=P W $LL(Q)," ",$LG(Q,1),$LG(Q,2),$LG(Q,3),$LG(Q,4),!
; Lists persist in globals.
S ^L=X,^L(1)=N W $LL(^L)," ",$LG(^L,5)," ",$LG(^L(1),7)," ",$LG(^L(1),-1),!
S $LI(^L,2)="two" W $LG(^L,2),!
; The empty list.
W $LL("")," [",$LG(""),"] ",$LG("",-7,"d"),!
; Bad positions and text that is not a list are errors.
W $LG(X,-2)
S $LI(X,-2)=1
W $LL("abc")
W $LG(12)
W "end",!
