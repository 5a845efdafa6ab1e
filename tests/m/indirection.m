; Indirection: names, subscripts, whole arguments and patterns of commands.
K  S N="A",@N=1,@N@(2)=2,@("B("_3_")")=3 W A,A(2),B(3),!
S X="A(2)" W @X," ",$D(@X)," ",$D(@N@(5))," " S @X=@X+1 W A(2),!
; Argument indirection of SET, KILL, NEW, WRITE, IF, DO, GOTO and XECUTE.
S S="C=4,D(1)=5" S @S W C,D(1),! K @"C,D" W $D(C),$D(D),!
S W="""w"",1+1,!" W @W
K Q S V="Q" X "N @V S Q=1 W $D(Q)" W $D(Q),!
S I="0,1" I @I W "if",!
S ^ROUTINE("IND",1)="IND ;",^ROUTINE("IND",2)="L1 W ""l1 "" Q",^ROUTINE("IND",3)="L2 W ""l2 "" Q",^ROUTINE("IND")=3 W $V("ROU","c","IND"),!
S D="L1^IND,L2^IND" D @D W ! S L="L2",RT="IND" D @L^@RT W ! S E="L1^IND" G @E
S Y="S Z=7" X Y W Z,!
; Indirection inside a FOR body runs once per iteration.
K A F I=1:1:3 S @("A("_I_")")=I*I
W A(1),A(2),A(3),!
; A global through indirection, and $ORDER over it.
S G="^IG" S @G@(1)="a",@G@(2)="b" S K="" F  S K=$O(@G@(K)) Q:K=""  W K,@G@(K)
W !
; Text that is not a name or a command is refused.
S X="1A" S @X=1
S X="" W @X
W "end",!
