; MERGE: globals and locals in every direction, subtrees, overlapping references, undefined sources,
; the naked indicator, transactions, and the errors with their $ECODE and $ZERROR.
S $ET="W $EC,"" "",$ZE,! S $EC="""""
; A whole global onto another, values of every kind kept.
K ^A,^B S ^A=1,^A(1)=2,^A(1,5)="x""y",^A(2,"k",3)=-.5,^A("z")="" M ^B=^A ZW ^B
; A subtree under a node of another global; only the subtree comes.
K ^C M ^C(9)=^A(1) ZW ^C
; A global into a local, and a local back into a global.
K X M X("in")=^A(1) ZW X
K ^D S Y=7,Y(1)=8,Y(1,2)=9,Y(3)=$C(1,2) M ^D("y")=Y ZW ^D
; Locals onto locals, over what is there: nodes are added or replaced, never removed.
K Z S Z(1)="old",Z(4)="keep" M Z=Y ZW Z
; Canonic subscripts: the string "1" names the number 1.
K W S W(1,1)="a" M W("2")=W("1") W $D(W(2,1)),W(2,1),!
; Overlapping references copy nothing and raise M19.
M ^A(1)=^A
M ^A=^A(1)
M ^A=^A
M ^A(1,5)=^A("1")
M ^|"X"|A(1)=^A
M ^A(1)=^|"NS"|A
M Y(1)=Y
M Y=Y(1,2)
W $D(^A(1,1)),$D(^A(1,1,5)),$D(Y(1,1)),!
; A formal parameter bound by reference is its caller's variable: MERGE onto the caller's
; name overlaps; a NEW name of the same spelling at the called level does not.
S R="MRG" K ^ROUTINE(R)
S ^ROUTINE(R,1)="MRG ;"
S ^ROUTINE(R,2)="OV(F) M P(1)=F Q"
S ^ROUTINE(R,3)="NW(F) N P S P(1)=1 M P(2)=F W $D(P(2,1)),"" "" Q"
S ^ROUTINE(R)=3
W $VIEW("ROU","c",R),!
K P S P(1)=1 D OV^MRG(.P)
D NW^MRG(.P) W $D(P(2)),!
; A namespace names the one database: an extended source copies the global.
K ^E M ^E=^|"ANY"|A(2) ZW ^E
; Neighbours do not overlap: ^A(1) onto ^A(3) is allowed.
M ^A(3)=^A(1) ZW ^A(3)
; An undefined source changes nothing; a target global still sets the naked indicator.
K ^F S ^F(1)="stay" M ^F(1,2)=^NONE(5) W $R," ",$D(^F(1,2)),^F(1),!
K U M U=V W $D(U),!
; The naked indicator: from the target when it is a global, else from the source.
S X=^A(2,"k",3) M ^G(4,5)=^A(1) W $R," ",^(5,5),!
S X=^B M L=^A(1) W $R,!
S X=^B M L2=L W $R,!
; A naked target or source stands for the indicator as the command found it.
S X=^A(1) M ^H=^(1) ZW ^H
; Inside a transaction: committed copies stay, rolled-back copies go.
K ^T1,^T2 TS  M ^T1=^A TC  W $D(^T1),$D(^T1(1,5)),!
TS  M ^T2=^A(1) W $D(^T2(5)) TRO  W $D(^T2),$D(^T2(5)),$TL,!
; A target deeper than 63 subscripts cannot be named: SUBSCRIPT; the nodes before it are copied.
S D="^DEEP(1" F I=2:1:61 S D=D_","_I
S D=D_")" K ^DEEP,^SRC S ^SRC(1)="top",^SRC(1,2)="deep",^SRC(1,2,3)="too deep",^SRC(2)="after"
M @D=^SRC
S D1=$E(D,1,$L(D)-1)_",1)",D2=$E(D,1,$L(D)-1)_",2)",Q=$Q(@D1) W @D1," ",$QL(D1)," ",$QL(Q)," ",$QS(Q,63)," ",$D(@D2),!
; Many nodes, with the number of copies checked.
K ^M,^N F I=1:1:3000 S ^M(I#7,I)=I
M ^N=^M S C=0,Q="^N" F  S Q=$Q(@Q) Q:Q=""  S C=C+1
W C," ",^N(4,3000),!
W "end",!
