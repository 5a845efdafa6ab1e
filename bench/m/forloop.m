; forloop.m: ten million additions to a local in one FOR loop.
S T0=$ZH
S X=0 F I=1:1:10000000 S X=X+1
S T1=$ZH
W "PHASE loop ",T1-T0,!,"CHECK X=",X,!
