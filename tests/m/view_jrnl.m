; $VIEW("JRNL"): the journal directory and current file, the journal test,
; the viewer walking the records an M transaction wrote, the switch and
; trim requests, and the argument counts.
S R="VJ" K ^ROUTINE(R)
S ^ROUTINE(R,1)="VJ ; $VIEW journal"
S ^ROUTINE(R,2)="T(C) N $ET S $ET=""S $EC="""""""" Q $P($ZE,"""">"""")_"""">"""""" Q @C"
; WAIT() asks for a flush until the current file ends with a TCOMMIT record
; and gives that file's path.
S ^ROUTINE(R,3)="WAIT() N I,A,F F I=1:1:900 S F=$V(""JRNL"",2),A=$V(""JRNL"",6,F) Q:$$TYPE($P(A,"","",2))=6  ZSYNC  H 0.05"
S ^ROUTINE(R,4)=" Q F"
S ^ROUTINE(R,5)="TYPE(P) N N Q:P="""" 0 S P=$V(""JRNL"",9,P,""N"") Q $G(N(1))"
; BACK(F,.L) steps back from the last record to the job's mark (type 14)
; and lists the positions oldest first in L(1..L).
S ^ROUTINE(R,6)="BACK(F,L) N A,P,C,N,I S A=$V(""JRNL"",6,F),P=$P(A,"","",2),C=0"
S ^ROUTINE(R,7)=" F  Q:P=""""  S A=$V(""JRNL"",9,P,""N""),C=C+1,C(C)=P Q:N(1)=14  S P=$P(A,"","")"
S ^ROUTINE(R,8)=" K L S L=C F I=1:1:C S L(I)=C(C-I+1)"
S ^ROUTINE(R,9)=" Q"
; SHOW(P,S,.A): the record at P as type, whether the writer is this job,
; its stamp (0, or s for the stamp S) and its further nodes; A gets the answer.
S ^ROUTINE(R,10)="SHOW(P,S,A) N N,L,I S A=$V(""JRNL"",9,P,""N""),L=N(1)_"" ""_(N(2)=$J)_"" ""_$S(N(3)=0:0,N(3)=S:""s"",1:""?"")"
S ^ROUTINE(R,11)=" F I=4:1:8 Q:'$D(N(I))  S L=L_"" ""_N(I)"
S ^ROUTINE(R,12)=" Q L"
S ^ROUTINE(R)=12
W $VIEW("ROU","c",R),!
; The directory ends with a slash and holds the current file, named after
; the datafile, the date and the sequence of the day.
S D=$V("JRNL",1),F=$V("jrnl",2) W $E(D,$L(D))," ",$P(F,"/",1,$L(F,"/")-1)_"/"=D," ",$P(F,"/",$L(F,"/"))?1"test.dat."4N1"-"2N1"-"2N1"."3.N,!
W $V("JRNL",4,F),$V("JRNL",4,D),$V("JRNL",4,D_"nope"),$V("JRNL",4,""),!
; One transaction with a record of each kind M code writes.
K ^A,^B,^C,^D
TSTART  S ^A(1)="abcXefgh",^A(2)="ab"
S ^A(1)="abcdefgh",^A(2)="cd",X=$INCREMENT(^D),^B(1,2)="b" K ^B S $BIT(^C,3)=1
TSTART  S ^A("x",-2.5)=3 TCOMMIT
S F=$$WAIT^VJ() D BACK^VJ(F,.L) W L,!
K N S X=$V("JRNL",9,L(2),"N"),S=N(3) W S>0,!
; Forwards: each record, and whether its answer names the next one.
F I=1:1:L W $$SHOW^VJ(L(I),S,.A)," ",$P(A,",",2)=$G(L(I+1)),!
; Backwards: each answer names the record before.
S OK=1 F I=L:-1:2 S X=$$SHOW^VJ(L(I),S,.A) S:$P(A,",")'=L(I-1) OK=0
W OK,!
; The header.
K H W $V("JRNL",8,"H")," ",H(1)," [",H(3),"] ",H(4)>0,!
; Positions outside the records set nothing.
K x W "[",$V("JRNL",9,100,"x"),"][",$V("JRNL",9,L(2)+1,"x"),"][",$V("JRNL",9,1E12,"x"),"][",$V("JRNL",9,"x","x"),"] ",$D(x),!
; Closed: "" for every read.
W "[",$V("JRNL",7),"][",$V("JRNL",9,4096,"x"),"][",$V("JRNL",8,"x"),"][",$V("JRNL",7),"] ",$D(x),!
; A switch begins a new current file whose header names the old one.
W "[",$V("JRNL",3),"]",!
F I=1:1:900 Q:$V("JRNL",2)'=F  H 0.05
S G=$V("JRNL",2) K H W G'=F," [",$V("JRNL",6,G),"] ",$V("JRNL",8,"H")," ",H(2)=$P(F,"/",$L(F,"/"))," [",H(3),"]",!
K H S X=$V("JRNL",6,F) W $V("JRNL",8,"H")," ",H(3)=$P(G,"/",$L(G,"/")),!
W "[",$V("JRNL",5),"]",!
TCOMMIT
; Wrong argument counts and numbers outside the table raise FUNCTION.
W $$T^VJ("$V(""JRNL"",1,1)")," ",$$T^VJ("$V(""JRNL"",9,4096)")," ",$V("ERR",1),!
W $$T^VJ("$V(""JRNL"",0)")," ",$$T^VJ("$V(""JRNL"",10)")," ",$V("ERR",1),!
