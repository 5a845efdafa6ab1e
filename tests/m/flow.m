; DO, QUIT, extrinsic calls, GOTO, XECUTE and indirection over a stored routine.
S R="FLOW" K ^ROUTINE(R)
S ^ROUTINE(R,1)="FLOW ; control flow"
S ^ROUTINE(R,2)="ADD(A,B) Q A+B"
S ^ROUTINE(R,3)="FACT(N) Q:N<2 1 Q N*$$FACT(N-1)"
S ^ROUTINE(R,4)="SHOW W ""show"",! Q"
S ^ROUTINE(R,5)="SWAP(X,Y) N T S T=X,X=Y,Y=T Q"
S ^ROUTINE(R,6)="NEWV N V S V=""inner"" W V,"" "" D SHOWV Q"
S ^ROUTINE(R,7)="SHOWV W V,! Q"
S ^ROUTINE(R,8)="OFF W ""off0 """
S ^ROUTINE(R,9)=" W ""off1"",! Q"
S ^ROUTINE(R,10)="JUMP W ""jump"" G LAND W ""not here"""
S ^ROUTINE(R,11)="LAND W "" land"",! Q"
S ^ROUTINE(R,12)="DOT W ""a"" I 1 D  W ""c"",! Q"
S ^ROUTINE(R,13)=" . W ""b"" Q"
S ^ROUTINE(R,14)=" . W ""not here"""
S ^ROUTINE(R,15)="LEVEL() Q $ST"
S ^ROUTINE(R,16)="NOVAL Q"
S ^ROUTINE(R,17)="QX X ""Q"" W ""after"",! Q"
S ^ROUTINE(R,18)="SUM(L) N I,S S S=0 F I=1:1:L S S=S+I"
S ^ROUTINE(R,19)=" Q S"
S ^ROUTINE(R,20)="ARR(A) S A(2)=A(1)*2 Q"
S ^ROUTINE(R,21)="TEST() I 0"
S ^ROUTINE(R,25)="NTEST() N $T I 0"
S ^ROUTINE(R,26)=" Q $T"
S ^ROUTINE(R,22)=" Q $T"
S ^ROUTINE(R,23)="FALL W ""fall"""
S ^ROUTINE(R,24)="NEXT W "" next"",! Q"
S ^ROUTINE(R)=26
W $VIEW("ROU","c",R),!
W $$ADD^FLOW(2,3)," ",$$FACT^FLOW(10)," ",$$ADD^FLOW("1x",.5),!
D SHOW^FLOW
D:0 SHOW^FLOW D SHOW^FLOW:0 D:1 SHOW^FLOW:1
S X=1,Y=2 D SWAP^FLOW(.X,.Y) W X,Y,!
S V="outer" D NEWV^FLOW W V,!
D OFF^FLOW,OFF+1^FLOW,FALL^FLOW
D JUMP^FLOW
D DOT^FLOW
; A line of the shell runs one level above the base level.
W $ST,$$LEVEL^FLOW X "W $$LEVEL^FLOW" W $ST,!
K I,S W $$SUM^FLOW(10),$D(I),$D(S),!
K A S A(1)=4 D ARR^FLOW(.A) W A(2),!
; $TEST is the caller's unless the called level NEWs it.
I 1 W $$TEST^FLOW(),$T I 1 W $$NTEST^FLOW(),$T,!
D QX^FLOW
S L="SHOW^FLOW" D @L S L="SHOW" D @L^FLOW
S N="X" S @N=5 W X," " S G="A(1)" S @G=3 W A(1)," ",@"1+2"," " S T="B" S @T@(2)=7 W B(2),!
X "X ""W 2"" W 1" W !
S C="W ""xe"",!" X C X:0 C
G SHOW^FLOW
W "after goto",!
; Call errors.
W $$NOVAL^FLOW
D ADD^FLOW(1,2)
D SHOW^FLOW(1)
D NOPE^FLOW
D ^NOROUTINE
; A routine line that does not compile is reported and the rest still runs.
S $ECODE=""
S ^ROUTINE("BAD",1)="BAD W 1+",^ROUTINE("BAD",2)="OK W ""ok"",! Q",^ROUTINE("BAD")=2
W $VIEW("ROU","c","BAD"),!
D OK^BAD
D BAD^BAD
W "end",!
