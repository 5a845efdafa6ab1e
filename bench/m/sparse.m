; sparse.m: a million local nodes with scattered subscripts, A(I*7919#1000003*37) for
; I = 1..1,000,000 (set in scattered order), a $ORDER walk, a $GET of every node, KILL.
S ZH="S T=$ZH S:T["","" T=$P(T,"","")*86400+$P(T,"","",2)+($P(T,"","",3)/1E6)"
X ZH S T0=T
F I=1:1:1000000 S A(I*7919#1000003*37)=I
X ZH S T1=T
S N=0,S=0,K="" F  S K=$O(A(K)) Q:K=""  S N=N+1,S=S+A(K)
X ZH S T2=T
S G=0 F I=1:1:1000000 S G=G+$G(A(I*7919#1000003*37))
X ZH S T3=T
S D=$D(A(7919*37))_$D(A(37)) K A
X ZH S T4=T
W "PHASE set ",T1-T0,!,"PHASE walk ",T2-T1,!,"PHASE get ",T3-T2,!,"PHASE kill ",T4-T3,!,"PHASE total ",T4-T0,!
W "CHECK nodes=",N," sum=",S," get=",G," data=",D," after=",$D(A),!
