; globals.m: a million global nodes under two subscripts, ^G(1..1000,1..1000)=I+J;
; then a full $ORDER walk with a GET of every node; then a GET of every node again.
K ^G
S T0=$ZH
F I=1:1:1000 F J=1:1:1000 S ^G(I,J)=I+J
S T1=$ZH
S N=0,S=0,I="" F  S I=$O(^G(I)) Q:I=""  S J="" F  S J=$O(^G(I,J)) Q:J=""  S N=N+1,S=S+^G(I,J)
S T2=$ZH
S M=0,R=0 F I=1:1:1000 F J=1:1:1000 S M=M+1,R=R+$G(^G(I,J))
S T3=$ZH
W "PHASE set ",T1-T0,!,"PHASE walk ",T2-T1,!,"PHASE get ",T3-T2,!,"PHASE total ",T3-T0,!
W "CHECK nodes=",N," sum=",S," again=",M," sum=",R,!
