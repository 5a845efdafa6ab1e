; ZWRITE, and the argumentless WRITE and ZWRITE that list every local: collation order, quoting,
; control characters, numbers. Every line is M that reads back: zwrite.in holds the lines the
; argumentless ZWRITE below writes, and the end of this script sets them again with
; XECUTE "SET "_line and compares every node with what was listed.
S $ET="W $EC,"" "",$ZE,! S $EC="""""
K  S %=1,%Z(1)=1,A="x",A(1)=2,A(-1)="neg",A(.5)="half",A("b")="b",A("a""q")="quo""te",A(2)=""
S A(1,"x")=$C(0,1,9)_"t"_$C(127),A($C(1)_"k")=$C(1) S B="a""b",C=$C(10),D="12",E=12,F=-.25
S G=1E20,H="1E20",I=$C(200)_"x",J="""",K=$C(13,10)_"""",L2="say ""hi"""
ZW
W "--",!
; The argumentless WRITE lists the same lines.
W  W "--",!
; A node and its descendants; a node without value lists only its descendants.
ZW A(1) W "--",!
S Y(1,2)=3,Y(1,3)=4 ZW Y W "--",!
ZW Y(1,2) W "--",!
; Nothing for an undefined node, a node without descendants, or a missing name.
ZW Y(9),Y(1,2,5),NOSUCH W "--",!
; Globals, with the namespace as written and with a naked reference.
K ^Z S ^Z=0,^Z(1)="a""b",^Z(1,$C(7))=$C(7),^Z(2)=2 ZW ^Z W "--",!
ZW ^|"NS"|Z(1) W "--",!
S X=^Z(2) ZW ^(1) W "--",!
; Indirect arguments.
S N="Y(1)" ZW @N W "--",!
S N="^Z(2)" ZW @N,Y(1,3) W "--",!
; Read-back: every listed variable is kept in ^S, all locals are killed, the lines of the
; listing are set again from standard input, and the variables are compared node by node.
S V="%,%Z,A,B,C,D,E,F,G,H,I,J,K,L2" K ^S F P=1:1:$L(V,",") S N=$P(V,",",P) M ^S(N)=@N
K  F  R LINE Q:LINE="--"  X "SET "_LINE
S V="%,%Z,A,B,C,D,E,F,G,H,I,J,K,L2" K ^T F P=1:1:$L(V,",") S N=$P(V,",",P) M ^T(N)=@N
S P="^S",Q="^T",OK=1 F  S P=$Q(@P),Q=$Q(@Q) Q:P=""!(Q="")  I $P(P,"(",2,99)'=$P(Q,"(",2,99)!(@P'=@Q) S OK=0 W "differs: ",P," ",Q,!
W OK,P="",Q="",$D(NOSUCH),!
W "end",!
