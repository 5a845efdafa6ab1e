; kill.m: KILL of a subtree of half a million nodes, ^K("T",1..500,1..1000),
; between two siblings that must survive it.
K ^K
S T0=$ZH
S ^K("A")="first",^K("Z")="last" F I=1:1:500 F J=1:1:1000 S ^K("T",I,J)=J
S T1=$ZH
S D0=$D(^K("T")),D1=$D(^K("T",250,500)),V=^K("T",500,1000)
K ^K("T")
S T2=$ZH
S N=0,X="" F  S X=$O(^K(X)) Q:X=""  S N=N+1
W "PHASE build ",T1-T0,!,"PHASE kill ",T2-T1,!,"PHASE total ",T2-T0,!
W "CHECK before=",D0,"/",D1,"/",V," after=",$D(^K("T"))," left=",N," ",^K("A"),"/",^K("Z"),!
