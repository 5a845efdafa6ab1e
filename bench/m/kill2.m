; kill2.m: a million global nodes ^K2(1..4,1..250,1..1000); KILL of the two 250,000-node
; subtrees ^K2(1) and ^K2(3), then KILL of the rest.
S ZH="S T=$ZH S:T["","" T=$P(T,"","")*86400+$P(T,"","",2)+($P(T,"","",3)/1E6)"
K ^K2
X ZH S T0=T
F A=1:1:4 F I=1:1:250 F J=1:1:1000 S ^K2(A,I,J)=J
X ZH S T1=T
S D0=$D(^K2),D1=$D(^K2(3,250,1000)),V=^K2(4,1,7)
K ^K2(1),^K2(3)
X ZH S T2=T
S N="",X="" F  S X=$O(^K2(X)) Q:X=""  S N=N_X
S D2=$D(^K2(1)),D3=$D(^K2(2,250,1000))
K ^K2
X ZH S T3=T
W "PHASE build ",T1-T0,!,"PHASE kill2 ",T2-T1,!,"PHASE killrest ",T3-T2,!,"PHASE total ",T3-T0,!
W "CHECK before=",D0,"/",D1,"/",V," left=",N," ",D2,"/",D3," after=",$D(^K2),!
