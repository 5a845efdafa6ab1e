; Local arrays: subscripts in collation order (numbers first, then strings).
K  S A(1)="one",A("1")="same",A(1.0)="x",A(2)=2,A(10)=10,A("b")="b",A("a")="a",A(-1)=-1,A(.5)=.5,A("01")="01"
S S="" F  S S=$O(A(S)) Q:S=""  W S,"=",A(S)," "
W !
S S="" F  S S=$O(A(S),-1) Q:S=""  W S," "
W !,$O(A("")),"|",$O(A(""),-1),"|",$O(A(10)),"|",$O(A(10),-1),"|",$O(A("b")),"|",$O(A(-1),-1),"|",$O(A(3)),"|",$O(A(3),-1),!
; $DATA, $GET.
S B=1,B(1)=1,B(1,2)=3,C(1)=1
W $D(B),$D(B(1)),$D(B(1,2)),$D(C),$D(D),$D(B(2))," ",$G(D),"|",$G(D,"def"),"|",$G(B(1,2)),"|",$G(B(7),7),!
; $QUERY walks every node in order.
S E("x",1)=1,E("x",2)="y",E(3)=3,E=0
S Q="E" F  S Q=$Q(@Q) Q:Q=""  W Q,"=",@Q," "
W !,$Q(B),"|",$Q(B(1)),"|",$Q(B(1,2)),"|",$Q(C(0)),!
; KILL of a node takes its subtree; the parent keeps its value.
K B(1) W $D(B),$D(B(1)),$D(B(1,2)) K B W $D(B)," " K (A,E) W $D(A),$D(C),$D(E),$D(S),!
; $INCREMENT.
W $I(N)," ",$I(N,5)," ",$I(N,-.5)," ",$I(M(1),"3x")," ",N,!
; NEW inside XECUTE is undone when the XECUTE ends.
S V=1 X "N V S V=2 W V" W V,!
S V=1 X "N (V) S W=5 W $D(W),V" W $D(W),V,!
; ZNEW gives the level a private copy of the current value.
S Z=1 X "ZNEW Z W Z S Z=2 W Z" W Z," " K Z X "ZNEW Z W $D(Z)" W $D(Z),!
; NEW in DO levels: a NEWed name is hidden until its level QUITs; the levels
; between see the newest value.
S ^ROUTINE("LNEW",1)="LNEW ;",^ROUTINE("LNEW",2)="A N V S V=""a"" D B W V,"" "" Q"
S ^ROUTINE("LNEW",3)="B W V,"" "" N V W $D(V),"" "" S V=""b"" D C W V,"" "" Q",^ROUTINE("LNEW",4)="C W V,"" "" S V=""c"" Q"
S ^ROUTINE("LNEW",5)="ALL N  W $D(V),$D(A),"" "" S V=1 Q",^ROUTINE("LNEW",6)="EXCL N (A) W $D(V),$D(A),"" "" S V=2,A(""x"")=1 Q"
S ^ROUTINE("LNEW")=6 W $VIEW("ROU","c","LNEW"),!
S V="top" D A^LNEW W V,!
K A S V="top",A=1 D ALL^LNEW W V," " D EXCL^LNEW W V,$D(A("x")),!
; Undefined references and a bad subscript are errors.
W U
W A(99)
W A("x",1)
S A("")=1
W "end",!
